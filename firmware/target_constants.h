// Values shared with the target's boot loader. The boot loader checks the image
// checksum against this seed and starts the application only after the run
// token; both sides must be built with the same values.
#pragma once
#include <array>
#include <cstdint>

namespace firmware {

// Starting value of the 32-bit XOR checksum stamped into the image header.
inline constexpr uint32_t kChecksumSeed = 0x51A7C0DEu;

// The six ASCII bytes the run-application command carries.
inline constexpr std::array<uint8_t, 6> kRunToken = {'Q', 'O', 'R', 'R', 'U', 'N'};

}  // namespace firmware
