/*
 * Reports a failed check on stderr and aborts, and renders raw bytes or text as printable ASCII so
 * that the report's detail stays readable.
 */
#include "check.h"

#include <cstdio>
#include <cstdlib>

namespace qor::fuzz {

void Fail(const char* file, int line, const char* expression, const std::string& detail) {
  std::fprintf(stderr, "\n==== fuzz invariant failed: %s:%d: %s\n     %s\n", file, line, expression, detail.c_str());
  // abort() need not flush open streams, so the report is pushed out first.
  std::fflush(stderr);
  std::abort();
}

std::string Hex(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string s;
  // Two digits and a blank per byte; the first byte has no blank, so one character stays spare.
  s.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) s += ' ';
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string Quote(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    // Where char is signed, byte 0xE9 would otherwise be formatted as FFFFFFE9 instead of E9.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      default:
        if (b < 0x20 || b >= 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02X", b);
          s += esc;
        } else {
          s += c;
        }
    }
  }
  return s + "\"";
}

}  // namespace qor::fuzz
