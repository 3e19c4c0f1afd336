// Hex text of the manual send under fuzzing: ParseHexBytes against a model of
// its rules, with guard bytes around small buffers; BuildManualPacket and
// BuildPacket must give correctly framed packets that the receiver accepts.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "harnesses.h"
#include "link/packet.h"
#include "link/receiver.h"
#include "schedule.h"

namespace qor::fuzz {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every byte the text stands for, without any buffer limit: two digits make a
// byte; a blank after one digit, or the end of the text, makes that digit a
// byte; every other character is ignored.
std::vector<uint8_t> ModelHexBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  unsigned pending = 0;
  int digits = 0;
  for (char c : text) {
    const int v = HexValue(c);
    if (v >= 0) {
      pending = (pending * 16 + static_cast<unsigned>(v)) & 0xFF;
      ++digits;
    }
    if (digits == 2 || (c == ' ' && digits == 1)) {
      bytes.push_back(static_cast<uint8_t>(pending));
      pending = 0;
      digits = 0;
    }
  }
  if (digits == 1) bytes.push_back(static_cast<uint8_t>(pending));
  return bytes;
}

constexpr std::size_t kGuard = 16;
constexpr uint8_t kFill = 0xA5;

void CheckParseHexBytes(std::string_view text, std::size_t bufferSize, std::size_t start) {
  const std::vector<uint8_t> bytes = ModelHexBytes(text);
  auto where = [&] {  // on failure only: the input may be long
    return " for " + Quote(text) + " into " + std::to_string(bufferSize) + " bytes from index " + std::to_string(start);
  };
  std::size_t expected;
  if (bytes.empty())
    expected = start;
  else if (start + bytes.size() > bufferSize)
    expected = bufferSize + 1;  // overflow
  else
    expected = start + bytes.size();

  // A buffer with guard bytes on both sides ...
  std::vector<uint8_t> memory(kGuard + bufferSize + kGuard, kFill);
  uint8_t* buffer = memory.data() + kGuard;
  const std::size_t index = link::ParseHexBytes(text, buffer, bufferSize, start);
  QOR_FUZZ_CHECK(index == expected, "returned " + std::to_string(index) + ", expected " + std::to_string(expected) + where());
  for (std::size_t i = 0; i < memory.size(); ++i) {
    const bool inside = i >= kGuard && i - kGuard < bufferSize;
    const std::size_t b = i - kGuard;  // buffer index when inside
    uint8_t want = kFill;
    if (inside && b >= start && b - start < bytes.size()) want = bytes[b - start];
    QOR_FUZZ_CHECK(memory[i] == want, (inside ? "buffer[" + std::to_string(b) + "]" : "guard byte " + std::to_string(i)) +
                                          " is " + Hex(&memory[i], 1) + ", expected " + Hex(&want, 1) + where());
  }
  // ... and one of exactly that size, where AddressSanitizer sees any stray write.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bufferSize]);
  std::fill_n(exact.get(), bufferSize, kFill);
  QOR_FUZZ_CHECK(link::ParseHexBytes(text, exact.get(), bufferSize, start) == expected, "second call" + where());
}

// Framing: 5A L ... X 69 with L + 2 bytes in all and the bytes 1 .. L XORing to 0.
void CheckFraming(const std::vector<uint8_t>& packet, const std::string& where) {
  QOR_FUZZ_CHECK(packet.size() >= 4, "packet " + Hex(packet.data(), packet.size()) + where);
  const std::size_t length = packet[1];
  QOR_FUZZ_CHECK(packet[0] == link::kPacketStart && packet.back() == link::kPacketEnd && packet.size() == length + 2,
                 "framing of " + Hex(packet.data(), packet.size()) + where);
  uint8_t x = 0;
  for (std::size_t i = 1; i <= length; ++i) x ^= packet[i];
  QOR_FUZZ_CHECK(x == 0, "XOR byte of " + Hex(packet.data(), packet.size()) + where);
}

// The receiver takes the packet as one command when it carries a command byte.
void CheckReceived(const std::vector<uint8_t>& packet, const std::string& where) {
  link::Receiver rx;
  std::vector<std::string> received;
  link::Receiver::Handlers h;
  h.onPacket = [&](const uint8_t* p, std::size_t n) { received.emplace_back(reinterpret_cast<const char*>(p), n); };
  rx.receive(packet.data(), packet.size());
  rx.pump(h);
  const std::size_t length = packet[1];
  if (length >= 3) {
    const std::string expected(reinterpret_cast<const char*>(packet.data()) + 1, length);
    QOR_FUZZ_CHECK(received.size() == 1 && received[0] == expected,
                   "the receiver did not take " + Hex(packet.data(), packet.size()) + where);
  } else {
    QOR_FUZZ_CHECK(received.empty(), "the receiver handed on a packet without command" + where);
  }
}

void CheckManualPacket(std::string_view cmdText, std::string_view dataText) {
  const std::string where = " for command " + Quote(cmdText) + " and parameters " + Quote(dataText);
  const link::ManualPacketResult r = link::BuildManualPacket(cmdText, dataText);
  if (cmdText.empty()) {
    QOR_FUZZ_CHECK(r.error == link::kCmdEmptyError && r.bytes.empty(), "empty command field: " + Quote(r.error) + where);
    return;
  }
  std::vector<uint8_t> bytes = ModelHexBytes(cmdText);
  if (!dataText.empty()) {
    const std::vector<uint8_t> more = ModelHexBytes(dataText);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  if (bytes.size() > link::kManualMaxBytes) {
    QOR_FUZZ_CHECK(r.error == link::kManualTooLongError && r.bytes.empty(),
                   std::to_string(bytes.size()) + " bytes accepted: " + Quote(r.error) + where);
    return;
  }
  QOR_FUZZ_CHECK(r.error.empty(), "error " + Quote(r.error) + where);
  CheckFraming(r.bytes, where);
  QOR_FUZZ_CHECK(r.bytes.size() == bytes.size() + 4 && std::equal(bytes.begin(), bytes.end(), r.bytes.begin() + 2),
                 "packet " + Hex(r.bytes.data(), r.bytes.size()) + ", parsed bytes " + Hex(bytes.data(), bytes.size()) +
                     where);
  CheckReceived(r.bytes, where);
}

void CheckBuildPacket(uint8_t command, const uint8_t* params, std::size_t n) {
  const std::string where = " for BuildPacket with " + std::to_string(n) + " parameters";
  const std::vector<uint8_t> packet = link::BuildPacket(command, params, n);
  if (n > link::kMaxPacketParams) {
    QOR_FUZZ_CHECK(packet.empty(), "too many parameters framed" + where);
    return;
  }
  CheckFraming(packet, where);
  QOR_FUZZ_CHECK(packet[1] == n + 3 && packet[2] == command && std::equal(params, params + n, packet.begin() + 3),
                 "contents of " + Hex(packet.data(), packet.size()) + where);
  CheckReceived(packet, where);
}

}  // namespace

int FuzzParseHexBytes(const uint8_t* data, std::size_t size) {
  Schedule schedule(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Buffers of 0 to 24 bytes, starting indexes up to two past the end.
  for (int round = 0; round < 3; ++round) {
    const std::size_t bufferSize = schedule.below(25);
    CheckParseHexBytes(text, bufferSize, schedule.below(static_cast<uint32_t>(bufferSize) + 3));
  }
  // The manual send's own sizes.
  CheckParseHexBytes(text, 2 + link::kManualMaxBytes, 2);

  const std::size_t split = text.find('\n');
  if (split == std::string_view::npos)
    CheckManualPacket(text, {});
  else
    CheckManualPacket(text.substr(0, split), text.substr(split + 1));

  if (size > 0) CheckBuildPacket(data[0], data + 1, size - 1);
  return 0;
}

}  // namespace qor::fuzz
