// Invariant checks of the fuzz harnesses. A failed check prints what was
// expected, with the offending data, and aborts, which libFuzzer reports as a
// crash and saves the input; the regression tests see the same abort.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor::fuzz {

[[noreturn]] void Fail(const char* file, int line, const char* expression, const std::string& detail);

// "5A 03 A1" for diagnostics.
std::string Hex(const void* data, std::size_t size);
inline std::string Hex(std::string_view bytes) { return Hex(bytes.data(), bytes.size()); }
// The text in double quotes with C escapes for every byte outside printable ASCII.
std::string Quote(std::string_view text);

}  // namespace qor::fuzz

// `detail` is only evaluated when the check fails.
#define QOR_FUZZ_CHECK(condition, detail)                                     \
  do {                                                                        \
    if (!(condition)) ::qor::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)
