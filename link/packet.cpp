/*
 * Builds the packets sent to the device, handles those that come back and waits for
 * acknowledgements. A packet is a start byte, a length, a command, parameters, an XOR check byte
 * and an end byte. The handler records acknowledgements as bits in ackFlags, and the wait loop
 * watches such flags while it keeps events running, so the two meet only through that shared word.
 */
#include "link/packet.h"

#include <algorithm>
#include <cstdio>

#include "link/receiver.h"

namespace qor::link {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> BuildPacket(uint8_t command, const uint8_t* params, std::size_t n) {
  // Refused input yields an empty vector, so the caller must check for that before sending.
  if (n > kMaxPacketParams || (n != 0 && params == nullptr)) return {};
  std::vector<uint8_t> bytes;
  bytes.reserve(n + 5);
  // The 3 counts the length, command and check bytes; start and end are left out. Four parameters
  // give length 7 and 9 bytes in all.
  const auto length = static_cast<uint8_t>(3 + n);
  bytes.push_back(kPacketStart);
  bytes.push_back(length);
  bytes.push_back(command);
  uint8_t check = length ^ command;
  for (std::size_t i = 0; i < n; ++i) {
    bytes.push_back(params[i]);
    check ^= params[i];
  }
  bytes.push_back(check);
  bytes.push_back(kPacketEnd);
  return bytes;
}

// Returns the index after the last byte stored, or bufferSize + 1 on overflow. A blank ends a
// single digit, and other characters that are no hex digits are skipped: "1 2a b" from index 2
// stores 01, 2a and 0b and returns 5, while "1x2" stores 12.
std::size_t ParseHexBytes(std::string_view text, uint8_t* buffer, std::size_t bufferSize, std::size_t start) {
  std::size_t index = start;
  bool overflow = false;
  unsigned pending = 0;
  int digits = 0;
  auto store = [&] {
    if (index < bufferSize && buffer != nullptr) {
      buffer[index++] = static_cast<uint8_t>(pending);
    } else {
      overflow = true;
    }
    pending = 0;
    digits = 0;
  };
  for (char c : text) {
    const int value = HexDigitValue(c);  // bytes of 0x80 and above are no digits
    if (value >= 0) {
      pending = ((pending << 4) | static_cast<unsigned>(value)) & 0xFFu;
      ++digits;
    }
    // At a blank after a complete pair digits is already 0, so no extra byte is stored.
    if (digits == 2 || (c == ' ' && digits == 1)) store();
  }
  if (digits == 1) store();
  return overflow ? bufferSize + 1 : index;
}

ManualPacketResult BuildManualPacket(std::string_view cmdText, std::string_view dataText) {
  if (cmdText.empty()) return {{}, kCmdEmptyError};
  std::array<uint8_t, kManualPacketBufferSize> buffer{};
  // Bytes parsed go to indexes 2 .. 177; the check byte and the end byte follow.
  const std::size_t parseLimit = 2 + kManualMaxBytes;
  std::size_t index = ParseHexBytes(cmdText, buffer.data(), parseLimit, 2);
  // Data follows directly after the command bytes. If the command text overflowed, index is
  // parseLimit + 1, which skips this and leads to the error below.
  if (index <= parseLimit && !dataText.empty()) index = ParseHexBytes(dataText, buffer.data(), parseLimit, index);
  if (index > parseLimit) return {{}, kManualTooLongError};
  buffer[0] = kPacketStart;
  // The index of the check byte equals the length: command "05" with data "01 02" fills indexes 2
  // to 4, so the length is 5, the check byte 03 and the packet 7 bytes.
  buffer[1] = static_cast<uint8_t>(index);
  uint8_t check = 0;
  for (std::size_t i = 1; i < index; ++i) check ^= buffer[i];
  buffer[index] = check;
  buffer[index + 1] = kPacketEnd;
  return {std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(index + 2)), {}};
}

std::vector<uint8_t> UartOutPacket() {
  static constexpr uint8_t kText[] = {'1', '2', '3', '4', 0x00};
  // sizeof counts the closing 0x00 too, so five parameter bytes are sent.
  return BuildPacket(kCmdText, kText, sizeof kText);
}

std::vector<uint8_t> ReadRequestPacket() {
  static constexpr uint8_t kOffsetZero[] = {0, 0, 0, 0};
  return BuildPacket(kCmdRead, kOffsetZero, sizeof kOffsetZero);
}

// The packet begins at its length byte, without the start byte. Only a text command returns a
// line; the others act through the members or do nothing.
std::optional<std::string> PacketProtocol::handlePacket(const uint8_t* packet, std::size_t collected,
                                                        const platform::LocalTime& now) {
  if (packet == nullptr || collected == 0) return std::nullopt;
  const std::size_t length = packet[0];
  // Length, command and check byte at least; and every byte L promises.
  if (length < 3 || collected < length) return std::nullopt;
  const uint8_t command = packet[1];
  const uint8_t* params = packet + 2;
  const std::size_t paramCount = length - 3;

  switch (command) {
    case kCmdText: {
      // The text ends at its first 0x00, or where the check byte was.
      const std::size_t textLength =
          std::min(static_cast<std::size_t>(std::find(params, params + paramCount, 0) - params), kMaxDeviceTextLength);
      char prefix[32];
      // Hundredths are cut, not rounded: 9:05:07 and 45 ms give "09:05:07.04 ".
      std::snprintf(prefix, sizeof prefix, "%.2d:%.2d:%.2d.%.2d ", now.hour, now.minute, now.second,
                    now.millisecond / 10);
      std::string line(prefix);
      line.append(reinterpret_cast<const char*>(params), textLength);
      return line;
    }
    case kCmdAck0:
    case kCmdIspProbe:
    case kCmdErase:
    case kCmdWrite:
      // The bit number is the command's distance from kCmdAck0. Bits are only added here, so one
      // left from an earlier exchange would satisfy a new wait.
      ackFlags = static_cast<uint16_t>(ackFlags | (1u << (command - kCmdAck0)));
      break;
    case kCmdRead:
      ackFlags = static_cast<uint16_t>(ackFlags | (1u << 4));
      std::copy(params, params + paramCount, readBack.begin());  // at most 252 of 302 bytes
      // Bytes past this length may remain from an earlier, longer read.
      readBackLength = static_cast<int32_t>(paramCount);
      break;
    default:
      break;
  }
  return std::nullopt;
}

// ackFlags is a reference because the handler changes it while events are processed; a copy would
// never show the answer. Every bit of mask must be set.
uint32_t WaitForAck(uint16_t mask, uint32_t timeoutMs, const uint16_t& ackFlags, platform::Clock& clock,
                    platform::EventPump& events, const std::function<void()>& pumpOnce,
                    const std::function<bool()>& failed) {
  const uint32_t start = clock.millis();
  for (;;) {
    if (pumpOnce) pumpOnce();
    // If start is 4294967000 and the clock now reads 200, the result is 496.
    const uint32_t elapsed = clock.millis() - start;  // modulo 2^32, like the tick count
    if (elapsed >= timeoutMs) return 0;
    // The timeout check above keeps this subtraction from wrapping, and the slice limit lets
    // pumpOnce and failed run regularly during a long wait.
    events.processEvents(static_cast<int>(std::min(timeoutMs - elapsed, kAckWaitSliceMs)));
    // Tested before failed(), so an acknowledgement that arrives in the same slice as a failure
    // still counts.
    if ((ackFlags & mask) == mask) return elapsed;
    if (failed && failed()) return 0;
  }
}

}  // namespace qor::link
