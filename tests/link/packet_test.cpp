/*
 * Checks the packet layer from both ends: bytes built for the wire, hex text turned into bytes,
 * and received packets turned into text lines, reply flags and read-back data. A wire packet is
 * 5A, L, command, parameters, check, 69, where L counts itself, the command, the parameters and
 * the check, and the check is the XOR of everything from L up to it. The later tests follow a
 * reply from the receiver through the protocol object into ackFlags, which the wait loop polls. A
 * fake clock and a fake event pump drive that loop, so the expected times are exact.
 */
#include "link/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/receiver.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each value is cut to its low eight bits, and the result is a whole vector, so one comparison
// covers both the length and the content of a packet.
Bytes Hex(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// The collected bytes the receiver hands over: a wire packet without 5A and 69.
Bytes Collected(const Bytes& wire) { return Bytes(wire.begin() + 1, wire.end() - 1); }

// ---- building packets ----

TEST(BuildPacket, FramesCommandAndParameters) {
  // With no parameters L is 3, and the check is 03 ^ A1 = A2.
  EXPECT_EQ(link::BuildPacket(0xA1, nullptr, 0), Hex({0x5A, 0x03, 0xA1, 0xA2, 0x69}));
  const uint8_t erase[] = {0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00};
  // L = 11; check = 0B ^ A2 ^ 10 ^ 20 = 99.
  EXPECT_EQ(link::BuildPacket(0xA2, erase, sizeof erase),
            Hex({0x5A, 0x0B, 0xA2, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x99, 0x69}));
}

// The first packet has five parameters, so L = 3 + 5 = 8. Its check is 08 ^ 54 = 5C, the four
// digits XOR to 04, the 00 changes nothing, and 5C ^ 04 = 58.
TEST(BuildPacket, FixedServicePackets) {
  EXPECT_EQ(link::UartOutPacket(), Hex({0x5A, 0x08, 0x54, 0x31, 0x32, 0x33, 0x34, 0x00, 0x58, 0x69}));
  EXPECT_EQ(link::ReadRequestPacket(), Hex({0x5A, 0x07, 0xA4, 0x00, 0x00, 0x00, 0x00, 0xA3, 0x69}));
}

// L is a single byte and equals the parameter count plus 3, so 252 parameters give 255, the
// largest value that fits. One more would need 256, and the builder answers with an empty vector
// instead of a packet with a wrapped length.
TEST(BuildPacket, LengthByteLimitsTheParameters) {
  const Bytes params(253, 0x5A);
  const Bytes longest = link::BuildPacket(0xA3, params.data(), 252);
  ASSERT_EQ(longest.size(), 257u);
  EXPECT_EQ(longest[1], 0xFF);
  EXPECT_EQ(longest[255], 0xFF ^ 0xA3);  // 252 equal bytes cancel out
  EXPECT_EQ(longest.back(), 0x69);
  EXPECT_TRUE(link::BuildPacket(0xA3, params.data(), 253).empty());
}

// All packets are queued back to back before the first pump, so the receiver has to hold them and
// find each boundary by itself. The parameters start with 5A, and in the 252-byte packet index 185
// gives 69 (90 + 185 * 7 = 1385, which is 105 modulo 256), so marker values inside the data must
// not start or end a packet.
TEST(BuildPacket, EveryBuiltPacketPassesTheReceiver) {
  link::Receiver rx;
  std::vector<Bytes> got;
  const link::Receiver::Handlers h{nullptr, [&](const uint8_t* p, std::size_t n) { got.emplace_back(p, p + n); }};
  std::vector<Bytes> sent;
  for (std::size_t n : {0u, 1u, 4u, 132u, 252u}) {
    Bytes params(n);
    for (std::size_t i = 0; i < n; ++i) params[i] = static_cast<uint8_t>(0x5A + i * 7);
    sent.push_back(link::BuildPacket(0xA4, params.data(), n));
    rx.receive(sent.back().data(), sent.back().size());
  }
  // A pump call returns nonzero while there may be more to do, so the loop runs until it reports
  // 0.
  while (rx.pump(h) != 0) {
  }
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], Collected(sent[i]));
}

// ---- hex text ----

struct HexCase {
  // Input text; the digits pair up into bytes, and a blank closes a digit that has no partner yet.
  const char* text;
  Bytes bytes;
};

class ParseHexBytesTable : public ::testing::TestWithParam<HexCase> {};
// Converting to std::string makes a failure show the escaped text alone, without the pointer value
// GoogleTest prints for a const char*.
void PrintTo(const HexCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

// Parsing starts at index 2 of a buffer filled with EE. The return value is the index after the
// last stored byte, not a count, so the expected end is 2 plus the number of bytes. The EE on both
// sides shows that nothing outside that span was written.
TEST_P(ParseHexBytesTable, StoresTheBytesFromStartOn) {
  uint8_t buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  const std::size_t end = link::ParseHexBytes(GetParam().text, buffer, sizeof buffer, 2);
  ASSERT_EQ(end, 2 + GetParam().bytes.size());
  EXPECT_EQ(Bytes(buffer + 2, buffer + end), GetParam().bytes);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[1], 0xEE);
  EXPECT_EQ(buffer[end], 0xEE);
}

// In "1,2" the comma is skipped without closing the pair, giving 12, while "1 2" gives 01 and 02.
// The literal for the B1 case is split in two because the hex escape would otherwise swallow the
// following 2.
INSTANTIATE_TEST_SUITE_P(
    Examples, ParseHexBytesTable,
    ::testing::Values(HexCase{"80 32 00", Hex({0x80, 0x32, 0x00})}, HexCase{"1 2", Hex({0x01, 0x02})},
                      HexCase{"123", Hex({0x12, 0x03})}, HexCase{"1,2", Hex({0x12})}, HexCase{"8", Hex({0x08})},
                      HexCase{"", {}}, HexCase{"   ", {}}, HexCase{"xyz,", {}}, HexCase{"aBcD", Hex({0xAB, 0xCD})},
                      HexCase{"fF", Hex({0xFF})}, HexCase{"1 ", Hex({0x01})}, HexCase{"  1  2  ", Hex({0x01, 0x02})},
                      HexCase{"12345", Hex({0x12, 0x34, 0x05})}, HexCase{"g1h2", Hex({0x12})},
                      HexCase{"1\t2", Hex({0x12})},  // only a blank ends a single digit
                      HexCase{"\xB1" "2", Hex({0x02})},  // bytes of 0x80 and above are ignored
                      HexCase{"80 32 00 50 1E 84 00", Hex({0x80, 0x32, 0x00, 0x50, 0x1E, 0x84, 0x00})}));

// The parser is told the size is 4 although the array has 6 bytes, so a write past the limit would
// show up in the last two. Starting at 1 leaves room for three bytes: the fourth is dropped and
// the result becomes 5, a value that no successful parse can return.
TEST(ParseHexBytes, NeverWritesPastTheBufferAndReportsOverflow) {
  uint8_t backing[6];
  std::fill(std::begin(backing), std::end(backing), 0xEE);
  EXPECT_EQ(link::ParseHexBytes("11 22 33", backing, 4, 1), 4u);  // exactly full
  EXPECT_EQ(link::ParseHexBytes("11 22 33 44", backing, 4, 1), 5u);  // bufferSize + 1
  EXPECT_EQ(Bytes(backing, backing + 6), Hex({0xEE, 0x11, 0x22, 0x33, 0xEE, 0xEE}));
  EXPECT_EQ(link::ParseHexBytes("4", backing, 4, 4), 5u);  // a pending digit at the end counts too
  EXPECT_EQ(backing[4], 0xEE);
  EXPECT_EQ(link::ParseHexBytes("zz", backing, 4, 4), 4u);  // nothing to store: no overflow
}

// ---- manual send ----

TEST(BuildManualPacket, DefaultTextsGiveTheKnownPacket) {
  const auto r = link::BuildManualPacket("12", "80 32 00 50 1E 84 00");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, Hex({0x5A, 0x0A, 0x12, 0x80, 0x32, 0x00, 0x50, 0x1E, 0x84, 0x00, 0x60, 0x69}));
}

TEST(BuildManualPacket, Cases) {
  EXPECT_EQ(link::BuildManualPacket("A1", "").bytes, Hex({0x5A, 0x03, 0xA1, 0xA2, 0x69}));
  // A command text without a hex digit still sends a packet with L = 2.
  EXPECT_EQ(link::BuildManualPacket("zz", "").bytes, Hex({0x5A, 0x02, 0x02, 0x69}));
  // The first parsed byte is the command, wherever it came from.
  EXPECT_EQ(link::BuildManualPacket("-", "A1").bytes, Hex({0x5A, 0x03, 0xA1, 0xA2, 0x69}));
  EXPECT_EQ(link::BuildManualPacket("1234", "").bytes, Hex({0x5A, 0x04, 0x12, 0x34, 0x22, 0x69}));
}

// Refusal depends on the command text being empty, not on how many bytes it yields: "zz" yields
// none and is still accepted, while an empty text is refused even when the data would supply a
// first byte.
TEST(BuildManualPacket, EmptyCommandIsRefused) {
  for (const char* data : {"", "80 32"}) {
    const auto r = link::BuildManualPacket("", data);
    EXPECT_EQ(r.error, "CMD empty!!");
    EXPECT_TRUE(r.bytes.empty());
  }
}

// The limit covers command and data together: 1 + 175 = 176 bytes. Adding 5A, L, check and 69
// gives 180 bytes in all, and L = 176 + 2 = 178, which is also the index of the check.
TEST(BuildManualPacket, At176BytesItFitsAndBeyondItIsRefused) {
  std::string data;
  for (int i = 0; i < 175; ++i) data += "A5 ";
  const auto full = link::BuildManualPacket("12", data);
  EXPECT_EQ(full.error, "");
  ASSERT_EQ(full.bytes.size(), 180u);
  EXPECT_EQ(full.bytes[1], 178);
  EXPECT_EQ(full.bytes[178], 178 ^ 0x12 ^ 0xA5);  // 175 equal bytes leave one
  EXPECT_EQ(full.bytes[179], 0x69);

  const auto over = link::BuildManualPacket("12", data + "01");
  EXPECT_EQ(over.error, link::kManualTooLongError);
  EXPECT_TRUE(over.bytes.empty());
  std::string huge;
  for (int i = 0; i < 1000; ++i) huge += "FF";
  EXPECT_EQ(link::BuildManualPacket(huge, "").error, link::kManualTooLongError);
  // Data that follows an overflowing command must not hide the overflow.
  EXPECT_EQ(link::BuildManualPacket(huge, "12").error, link::kManualTooLongError);
}

// ---- handling received packets ----

class HandlePacketTest : public ::testing::Test {
 protected:
  // GoogleTest creates a new fixture for each test, so the flags and the read-back data begin at
  // zero here; within one test they carry over from packet to packet.
  link::PacketProtocol protocol;
  platform::LocalTime at{2026, 12, 14, 14, 3, 7, 250};

  std::optional<std::string> handle(const Bytes& collected) {
    return protocol.handlePacket(collected.data(), collected.size(), at);
  }
  // Frames the packet with the builder and strips the markers, so L and the check are right and a
  // test only has to choose command and parameters.
  std::optional<std::string> handleBuilt(uint8_t command, const Bytes& params) {
    return handle(Collected(link::BuildPacket(command, params.data(), params.size())));
  }
};

// The time prefix shows hundredths cut from the milliseconds: 250 becomes .25 and 7 becomes .00.
// Text packets leave the reply flags alone, so they cannot end a wait.
TEST_F(HandlePacketTest, TextPacketGivesATimedLine) {
  EXPECT_EQ(handleBuilt(0x54, {'O', 'K'}), "14:03:07.25 OK");
  // The Uart Out packet as received: the text ends at its 0x00.
  EXPECT_EQ(handle(Collected(link::UartOutPacket())), "14:03:07.25 1234");
  EXPECT_EQ(handleBuilt(0x54, {'A', 0x00, 'B'}), "14:03:07.25 A");
  EXPECT_EQ(handleBuilt(0x54, {}), "14:03:07.25 ");
  at = {2026, 1, 2, 9, 5, 3, 7};
  EXPECT_EQ(handleBuilt(0x54, {'x'}), "09:05:03.00 x");
  EXPECT_EQ(protocol.ackFlags, 0);
}

// The 187 limit applies to the text alone; the prefix "14:03:07.25 " adds its 12 characters on
// top.
TEST_F(HandlePacketTest, LongTextIsCutTo187Characters) {
  Bytes text(252);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  const auto line = handleBuilt(0x54, text);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->size(), 12u + 187u);
  EXPECT_EQ(line->substr(12), std::string(text.begin(), text.begin() + 187));
}

// Codes A0 to A4 set bits 0 to 4, so A2 gives 1 << 2 = 04. Bits add up across packets: A0 and A3
// turn 04 into 0D, then A1 makes it 0F. Parameters of codes other than A4 are not kept as
// read-back data.
TEST_F(HandlePacketTest, ReplyCodesSetTheirBits) {
  EXPECT_FALSE(handleBuilt(0xA2, {}).has_value());
  EXPECT_EQ(protocol.ackFlags, 0x04);
  handleBuilt(0xA0, {1, 2, 3});
  handleBuilt(0xA3, {});
  EXPECT_EQ(protocol.ackFlags, 0x0D);
  handleBuilt(0xA1, {});
  EXPECT_EQ(protocol.ackFlags, 0x0F);
  EXPECT_EQ(protocol.readBackLength, 0);
}

// The stored length is L - 3 and is replaced by each A4 reply. An empty reply therefore sets it to
// 0 while the flag stays set, so a caller has to check the length as well as the flag.
TEST_F(HandlePacketTest, ReadReplyFillsReadBack) {
  Bytes params(132);
  for (std::size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint8_t>(i * 3);
  handleBuilt(0xA4, params);
  EXPECT_EQ(protocol.ackFlags, 0x10);
  ASSERT_EQ(protocol.readBackLength, 132);
  EXPECT_EQ(Bytes(protocol.readBack.begin(), protocol.readBack.begin() + 132), params);

  handleBuilt(0xA4, Bytes(252, 0x77));
  EXPECT_EQ(protocol.readBackLength, 252);
  EXPECT_EQ(protocol.readBack[251], 0x77);
  EXPECT_EQ(protocol.readBack[252], 0x00);

  // L = 3: no parameters.
  handleBuilt(0xA4, {});
  EXPECT_EQ(protocol.readBackLength, 0);
  EXPECT_EQ(protocol.ackFlags, 0x10);
}

TEST_F(HandlePacketTest, OtherCodesAndMalformedPacketsChangeNothing) {
  // A marker value, so that a stray write to the read-back data would be noticed even with the
  // length still 0.
  protocol.readBack[0] = 0x42;
  for (int code : {0x00, 0x55, 0x9F, 0xA5, 0xA6, 0xFF}) {
    EXPECT_FALSE(handleBuilt(static_cast<uint8_t>(code), {1, 2}).has_value());
  }
  EXPECT_FALSE(handle(Hex({0x00})).has_value());               // L = 0
  EXPECT_FALSE(handle(Hex({0x02, 0xA4})).has_value());         // L = 2: no command
  EXPECT_FALSE(handle(Hex({0x05, 0xA4, 0x01})).has_value());   // fewer bytes than L
  EXPECT_FALSE(protocol.handlePacket(nullptr, 0, at).has_value());
  EXPECT_EQ(protocol.ackFlags, 0);
  EXPECT_EQ(protocol.readBackLength, 0);
  EXPECT_EQ(protocol.readBack[0], 0x42);
}

// The same rules checked through the receiver, with one receiver for all the input. The correct
// checks would be A2 in the first packet and AD in the second. The valid packet at the end shows
// that the damaged ones do not stop later traffic from being handled.
TEST(PacketProtocolOverReceiver, BadPacketsLeaveAckFlagsAndReadBack) {
  link::Receiver rx;
  link::PacketProtocol protocol;
  platform::FakeClock clock;
  const link::Receiver::Handlers h{
      nullptr, [&](const uint8_t* p, std::size_t n) { protocol.handlePacket(p, n, clock.now()); }};
  auto feed = [&](const Bytes& b) {
    rx.receive(b.data(), b.size());
    while (rx.pump(h) != 0) {
    }
  };
  feed(Hex({0x5A, 0x03, 0xA1, 0xA3, 0x69}));                          // wrong XOR
  feed(Hex({0x5A, 0x08, 0xA4, 1, 2, 3, 4, 5, 0xAA, 0x69}));            // wrong XOR
  feed(Hex({0x5A, 0x03, 0xA2, 0xA1, 0x5A}));                          // wrong end byte
  feed(Hex({0x5A, 0x00, 0x69}));                                      // L = 0
  EXPECT_EQ(protocol.ackFlags, 0);
  EXPECT_EQ(protocol.readBackLength, 0);
  EXPECT_EQ(protocol.readBack[0], 0);

  const uint8_t four[] = {1, 2, 3, 4};
  feed(link::BuildPacket(0xA4, four, 4));
  EXPECT_EQ(protocol.ackFlags, 0x10);
  EXPECT_EQ(protocol.readBackLength, 4);
}

// ---- waiting for a reply ----

class WaitForAckTest : public ::testing::Test {
 protected:
  platform::FakeClock clock;
  platform::FakeEventPump events;
  uint16_t ackFlags = 0;
  int pumps = 0;
  std::vector<int> waits;
  // Stands for the caller's pump; tests replace it to set a flag at a chosen time or pass.
  std::function<void()> pumpOnce = [this] { ++pumps; };

  // Every pass of event processing takes stepMs.
  void eventsTake(uint32_t stepMs) {
    // The clock moves by stepMs whatever wait was requested, so a pass can overrun the requested
    // sleep and the deadline.
    events.step = [this, stepMs](int maxWaitMs) {
      waits.push_back(maxWaitMs);
      clock.advance(stepMs);
    };
  }
  uint32_t wait(uint16_t mask, uint32_t timeoutMs) {
    return link::WaitForAck(mask, timeoutMs, ackFlags, clock, events, pumpOnce);
  }
};

// Each round pumps, checks the time, processes events and only then tests the flags. The returned
// time is taken before the event pass, so a bit that is already set gives 0, the same value as a
// time-out.
TEST_F(WaitForAckTest, BitAlreadySetReturnsAfterOnePumpAndOneEventPass) {
  ackFlags = 0x02;
  eventsTake(1);
  EXPECT_EQ(wait(0x02, 1000), 0u);
  EXPECT_EQ(pumps, 1);
  EXPECT_EQ(events.calls, 1);
}

// Pumps run at 0, 2, 4, 6, 8 and 10 ms. The sixth sets the bit, and the event pass that follows
// moves the clock to 12 without changing the reported 10.
TEST_F(WaitForAckTest, ReplyHandledByThePumpEndsTheWait) {
  eventsTake(2);
  pumpOnce = [this] {
    ++pumps;
    if (clock.ms >= 10) ackFlags |= 0x08;
  };
  EXPECT_EQ(wait(0x08, 1000), 10u);  // elapsed when the reply was pumped
  EXPECT_EQ(pumps, 6);
}

// The fourth pass starts at 9 ms and sets the bit itself; no further pump is needed before the
// wait ends.
TEST_F(WaitForAckTest, ReplyHandledDuringEventProcessingCounts) {
  events.step = [this](int) {
    clock.advance(3);
    if (events.calls == 4) ackFlags |= 0x10;
  };
  EXPECT_EQ(wait(0x10, 1000), 9u);
  EXPECT_EQ(pumps, 4);
}

TEST_F(WaitForAckTest, AllBitsOfTheMaskAreNeeded) {
  events.step = [this](int) {
    clock.advance(1);
    if (events.calls == 2) ackFlags |= 0x02;
    if (events.calls == 5) ackFlags |= 0x04;
  };
  EXPECT_EQ(wait(0x06, 1000), 4u);
  EXPECT_EQ(events.calls, 5);
}

TEST_F(WaitForAckTest, TimeOutReturnsZeroAndWaitsInSmallSleeps) {
  eventsTake(5);
  EXPECT_EQ(wait(0x02, 50), 0u);
  EXPECT_EQ(pumps, 11);  // at 0, 5, ..., 50 ms
  EXPECT_EQ(events.calls, 10);
  for (int w : waits) {
    EXPECT_GT(w, 0);
    EXPECT_LE(w, static_cast<int>(link::kAckWaitSliceMs));
  }
}

// The second sleep is cut to the 2 ms left of 7. The pass still takes 5 ms, so the next time check
// sees 10 and ends the wait.
TEST_F(WaitForAckTest, SleepNeverExceedsTheTimeLeft) {
  eventsTake(5);
  EXPECT_EQ(wait(0x02, 7), 0u);
  EXPECT_EQ(waits, (std::vector<int>{5, 2}));
}

// At 100 ms the pump sets the bit, but the time check comes before the flag test, so the result is
// 0. Callers must judge success by ackFlags, not by the returned time.
TEST_F(WaitForAckTest, ReplyInTheLastPumpPassIsLeftForTheCallerToSee) {
  eventsTake(20);
  pumpOnce = [this] {
    ++pumps;
    if (clock.ms >= 100) ackFlags |= 0x04;
  };
  EXPECT_EQ(wait(0x04, 100), 0u);
  EXPECT_TRUE(ackFlags & 0x04);
}

TEST_F(WaitForAckTest, ZeroTimeOutPumpsOnceAndDoesNotWait) {
  EXPECT_EQ(wait(0x02, 0), 0u);
  EXPECT_EQ(pumps, 1);
  EXPECT_EQ(events.calls, 0);
}

// The counter wraps after 16 ms. Unsigned subtraction still gives the true time: at the tenth pump
// it reads 0x14, and 0x14 - 0xFFFFFFF0 is 36 modulo 2^32.
TEST_F(WaitForAckTest, MillisecondCounterWrapDoesNotEndTheWait) {
  clock.ms = 0xFFFFFFF0u;
  eventsTake(4);
  pumpOnce = [this] {
    ++pumps;
    if (pumps == 10) ackFlags |= 0x02;
  };
  EXPECT_EQ(wait(0x02, 1000), 36u);
  EXPECT_EQ(pumps, 10);
}

// A whole exchange as the update uses it: the request goes out, the device's
// reply arrives as a receive event while the wait processes events.
TEST(WaitForAckExchange, ReplyBytesArrivingDuringTheWaitAreFound) {
  platform::FakeClock clock;
  platform::FakeEventPump events;
  link::Receiver rx;
  link::PacketProtocol protocol;
  const link::Receiver::Handlers h{
      nullptr, [&](const uint8_t* p, std::size_t n) { protocol.handlePacket(p, n, clock.now()); }};
  const Bytes reply = link::BuildPacket(0xA1, nullptr, 0);
  events.step = [&](int maxWaitMs) {
    clock.advance(static_cast<uint32_t>(maxWaitMs));
    if (events.calls == 3) rx.receive(reply.data(), 2);  // the reply comes in two chunks
    if (events.calls == 6) rx.receive(reply.data() + 2, reply.size() - 2);
  };
  // Bits are only ever added by handled packets in these tests, so a leftover bit from an earlier
  // reply would satisfy the wait at once; the flags are cleared before waiting.
  protocol.ackFlags = 0;
  const uint32_t elapsed = link::WaitForAck(0x02, 3000, protocol.ackFlags, clock, events, [&] { rx.pump(h); });
  EXPECT_TRUE(protocol.ackFlags & 0x02);
  // The second chunk arrives in pass 6, the next pump completes the packet at six slices, and pass
  // 7 runs before the flag is tested.
  EXPECT_EQ(elapsed, 6 * link::kAckWaitSliceMs);
  EXPECT_EQ(events.calls, 7);
}

}  // namespace
