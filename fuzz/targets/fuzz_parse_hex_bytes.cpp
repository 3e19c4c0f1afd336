// libFuzzer entry point; the harness and its invariants are in harness/.
#include <cstddef>
#include <cstdint>

#include "harness/harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return qor::fuzz::FuzzParseHexBytes(data, size);
}
