// The framed packet protocol shared with the device's firmware and boot loader.
//
// On the wire: 0x5A ('Z'), the length byte L, the command byte, n parameter
// bytes, the XOR byte and 0x69 ('i'). L = 3 + n counts the bytes from itself
// through the XOR byte; the XOR byte is the XOR of the length, command and
// parameter bytes. L + 2 bytes in all, no escaping, 32-bit numbers
// little-endian. Receiving is done by link::Receiver.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"

namespace qor::link {

// Command codes.
inline constexpr uint8_t kCmdText = 0x54;       // 'T': a text for the PC's device log
inline constexpr uint8_t kCmdAck0 = 0xA0;       // sets AckFlags bit 0
inline constexpr uint8_t kCmdIspProbe = 0xA1;   // bit 1
inline constexpr uint8_t kCmdErase = 0xA2;      // bit 2
inline constexpr uint8_t kCmdWrite = 0xA3;      // bit 3
inline constexpr uint8_t kCmdRead = 0xA4;       // bit 4, parameters kept in readBack
inline constexpr uint8_t kCmdRunApp = 0xA5;

inline constexpr std::size_t kMaxPacketParams = 252;  // L is one byte: 3 + 252 = 255

// 5A L command params X 69. More than kMaxPacketParams parameters cannot be
// framed: the result is then empty. params may be null when n is 0.
std::vector<uint8_t> BuildPacket(uint8_t command, const uint8_t* params, std::size_t n);

// Parses hex text into bytes stored from buffer[start] on and returns the index
// after the last byte stored (start when none). Hex digits '0'-'9', 'a'-'f',
// 'A'-'F' pair up into bytes; a blank ends a single pending digit as one byte;
// at the end of the text a single pending digit is one byte; every other
// character is ignored. "80 32 00" -> 80 32 00, "1 2" -> 01 02, "123" -> 12 03,
// "1,2" -> 12, "8" -> 08.
// Nothing is ever written at or past bufferSize. When the text holds more bytes
// than fit, the bytes that fit are stored and bufferSize + 1 is returned: a
// result above bufferSize means overflow.
std::size_t ParseHexBytes(std::string_view text, uint8_t* buffer, std::size_t bufferSize, std::size_t start);

// The manual send: packet buffer of 180 bytes, so at most this many command and
// parameter bytes fit.
inline constexpr std::size_t kManualPacketBufferSize = 180;
inline constexpr std::size_t kManualMaxBytes = kManualPacketBufferSize - 4;  // 176
inline constexpr const char* kCmdEmptyError = "CMD empty!!";
inline constexpr const char* kManualTooLongError =
    "Too many bytes!! At most 176 bytes (CMD and PARAMETER together) fit in one packet.";

struct ManualPacketResult {
  std::vector<uint8_t> bytes;  // the packet to send; empty when error is set
  std::string error;           // text for a message box; empty on success
};

// Builds the packet typed by hand: the first byte parsed from cmdText is the
// command, every further byte (from cmdText, then dataText) a parameter. An
// empty cmdText gives the error "CMD empty!!"; text without any hex digit still
// gives a packet (5A 02 02 69). More than 176 bytes are refused with
// kManualTooLongError.
ManualPacketResult BuildManualPacket(std::string_view cmdText, std::string_view dataText);

// The "Uart Out" packet: 'T' with "1234" and a 0x00 byte: 5A 08 54 31 32 33 34 00 58 69.
std::vector<uint8_t> UartOutPacket();
// The "Read" packet: 0xA4 for offset 0: 5A 07 A4 00 00 00 00 A3 69.
std::vector<uint8_t> ReadRequestPacket();

// A 'T' line is built in 200 bytes: 12 characters of time, the text and a
// terminating zero. Longer texts are cut to this many characters.
inline constexpr std::size_t kMaxDeviceTextLength = 187;

// Acts on the packets the receiver accepts, and keeps what they leave behind.
class PacketProtocol {
 public:
  uint16_t ackFlags = 0;  // bit k set by a packet with command 0xA0 + k (k = 0..4)
  std::array<uint8_t, 302> readBack{};  // parameters of the last 0xA4 packet
  int32_t readBackLength = 0;

  // Acts on one packet as handed over by Receiver (byte 0 = L, collected bytes
  // follow). For a 'T' packet returns the device-log line
  // "hh:mm:ss.cc text" (local time, hundredths of a second; the text ends at
  // its first 0x00 byte or at the check byte, and is cut to
  // kMaxDeviceTextLength characters). Returns nothing for every other packet.
  // A packet with L below 3, or with fewer than L collected bytes, is ignored.
  std::optional<std::string> handlePacket(const uint8_t* packet, std::size_t collected,
                                          const platform::LocalTime& now);
};

// Longest sleep of one waiting pass of WaitForAck.
inline constexpr uint32_t kAckWaitSliceMs = 5;

// Waits for the reply bits in mask: repeatedly runs pumpOnce (one pass of the
// receive pump, which may handle a reply), returns 0 once timeoutMs have passed
// since the start, else lets events.processEvents() run pending events
// (sleeping at most kAckWaitSliceMs or the time left when none is pending) and
// returns the elapsed milliseconds, measured before that, once every bit of
// mask is set in ackFlags. A reply handled in the last pump pass counts: the
// caller decides by testing its bit of ackFlags after the call, not by the
// result (an immediate reply may also give 0). When `failed` says so after a
// pass (the packet never went out: the port's write failed), the wait ends at
// once with 0, as a time-out.
uint32_t WaitForAck(uint16_t mask, uint32_t timeoutMs, const uint16_t& ackFlags, platform::Clock& clock,
                    platform::EventPump& events, const std::function<void()>& pumpOnce,
                    const std::function<bool()>& failed = {});

}  // namespace qor::link

// POSIX declares a function link() at global scope, which rules out a global
// namespace of that name; the library lives in qor::link and is named link::
// everywhere through this using-directive.
using namespace qor;
