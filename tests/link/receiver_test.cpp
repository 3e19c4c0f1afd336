/*
 * Feeds raw bytes to a receiver and checks what comes out as text lines and as packets. Received
 * bytes wait in a ring until pump() takes them; each byte taken goes both to the text line and to
 * the packet assembler, so one stream can yield both. The fixture's handlers store copies of what
 * they are given, and most tests feed, pump, then compare. The packet time-out advances only by
 * explicit tick calls, so no test depends on real time.
 */
#include "link/receiver.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using link::Receiver;
using Bytes = std::vector<uint8_t>;

// Feeds a receiver and records what its handlers are given.
class ReceiverTest : public ::testing::Test {
 protected:
  Receiver rx;
  std::vector<std::string> lines;
  std::vector<Bytes> packets;
  // The line is copied because the receiver clears its own buffer once the handler has returned.
  Receiver::Handlers handlers{
      [this](std::string_view line) { lines.emplace_back(line); },
      [this](const uint8_t* p, std::size_t n) { packets.emplace_back(p, p + n); },
  };

  void receive(const Bytes& b) { rx.receive(b.data(), b.size()); }
  // A plain string literal ends at its first NUL when it becomes a string_view, so data containing
  // 00 has to go through the Bytes overload.
  void receive(std::string_view s) { rx.receive(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  std::size_t pump() { return rx.pump(handlers); }
  // One pump() may leave bytes behind because of its 1000-byte limit, so this repeats until a call
  // takes nothing.
  void drain() {
    while (pump() != 0) {
    }
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) rx.tickPacketTimeout();
  }
};

// ---- ring ----

TEST_F(ReceiverTest, EmptyChunkChangesNothing) {
  receive("ab");
  rx.receive(nullptr, 0);
  const uint8_t unused = 0;
  rx.receive(&unused, 0);
  EXPECT_EQ(rx.rxHead(), 2);
  EXPECT_EQ(rx.rxTail(), 0);
  EXPECT_EQ(rx.unread(), 2u);
}

// One slot of the ring stays empty, so that equal indices can only mean "no data". 1 + 1023 * 8 +
// 7 = 8192 bytes bring the head round to 0, and the tail has to give way to 1, which drops the
// oldest byte.
TEST_F(ReceiverTest, FullRingKeepsTheLast8191BytesAndLosesTheFirst) {
  // "X", 1023 lines of "0123456\n", then "ABCDEFG": 8192 bytes in one chunk.
  std::string data = "X";
  for (int i = 0; i < 1023; ++i) data += "0123456\n";
  data += "ABCDEFG";
  ASSERT_EQ(data.size(), link::kRingSize);
  receive(data);
  EXPECT_EQ(rx.unread(), link::kRingSize - 1);
  EXPECT_EQ(rx.rxHead(), 0);
  EXPECT_EQ(rx.rxTail(), 1);

  // 8191 bytes need nine pumps that take something and a tenth that returns 0.
  drain();
  ASSERT_EQ(lines.size(), 1023u);
  EXPECT_EQ(lines.front(), "0123456\n");  // the X was the byte lost
  EXPECT_EQ(rx.currentLine(), "ABCDEFG");
}

TEST_F(ReceiverTest, EachPumpTakesAtMost1000Bytes) {
  receive(Bytes(2500, 0x00));  // NUL bytes count although the line ignores them
  EXPECT_EQ(pump(), 1000u);
  EXPECT_EQ(rx.unread(), 1500u);
  EXPECT_EQ(pump(), 1000u);
  EXPECT_EQ(pump(), 500u);
  EXPECT_EQ(pump(), 0u);
  EXPECT_EQ(rx.rxTail(), rx.rxHead());
}

TEST_F(ReceiverTest, BytesStayInOrderAcrossTheEndOfTheRing) {
  // Moves both indices to 8188, four slots before the end. Every line feed also counts as a line,
  // hence the clear() below.
  receive(Bytes(8188, '\n'));
  drain();
  lines.clear();
  receive("12.5psi\n");  // written at 8188 .. 8191, then 0 .. 3
  // 8188 + 8 = 8196, which wraps to 8196 - 8192 = 4.
  EXPECT_EQ(rx.rxHead(), 4);
  EXPECT_EQ(rx.unread(), 8u);
  drain();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "12.5psi\n");
}

TEST_F(ReceiverTest, ResetRingDropsUnreadBytes) {
  receive("12.5psi\n");
  rx.resetRing();
  EXPECT_EQ(rx.rxHead(), 0);
  EXPECT_EQ(rx.rxTail(), 0);
  EXPECT_EQ(pump(), 0u);
  EXPECT_TRUE(lines.empty());
}

// ---- lines ----

TEST_F(ReceiverTest, LinesReachTheHandlerWithTheirLineEnd) {
  receive("12.5psi\r\n-0.050BAR\n");
  // 9 bytes with "\r\n" plus 10 bytes with "\n".
  EXPECT_EQ(pump(), 19u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "12.5psi\r\n");
  EXPECT_EQ(lines[1], "-0.050BAR\n");
  EXPECT_EQ(rx.currentLine(), "");
}

TEST_F(ReceiverTest, HandlerSeesTheLineBeforeItIsCleared) {
  std::string seen;
  Receiver::Handlers h;
  // Reads currentLine() from inside the handler: the buffer must still hold the line at that
  // moment and be empty only after the handler returns.
  h.onLine = [&](std::string_view line) { seen = std::string(rx.currentLine()) + "|" + std::string(line); };
  receive("1\n");
  rx.pump(h);
  EXPECT_EQ(seen, "1\n|1\n");
  EXPECT_EQ(rx.currentLine(), "");
}

TEST_F(ReceiverTest, LineSplitOverChunksAndPumpsIsJoined) {
  receive("12.");
  pump();
  EXPECT_EQ(rx.currentLine(), "12.");
  EXPECT_TRUE(lines.empty());
  receive("5psi\n");
  pump();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "12.5psi\n");
}

TEST_F(ReceiverTest, LinesOfUpTo99CharactersArriveUnchanged) {
  // A line holds at most 98 characters plus its line feed, one less than kLineCapacity.
  const std::string longest = std::string(98, '7') + "\n";  // 99 characters
  receive(longest);
  receive("\n");
  drain();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], longest);
  EXPECT_EQ(lines[1], "\n");
}

// Text beyond 98 characters is discarded, but the line feed still gets its place, so an overlong
// line ends where it should and does not run into the next one.
TEST_F(ReceiverTest, LongerLinesKeepTheirFirst98CharactersAndTheLineFeed) {
  receive(std::string(99, 'a') + "\n");
  receive(std::string(97, 'b') + "\r\n");   // 99 characters: unchanged
  receive(std::string(98, 'c') + "\r\n");   // 100: the carriage return is the excess
  receive(std::string(500, 'd') + "xyz\n");
  receive("next\n");
  drain();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::string(98, 'a') + "\n");
  EXPECT_EQ(lines[1], std::string(97, 'b') + "\r\n");
  EXPECT_EQ(lines[2], std::string(98, 'c') + "\n");
  EXPECT_EQ(lines[3], std::string(98, 'd') + "\n");
  EXPECT_EQ(lines[4], "next\n");  // the following line starts afresh
}

TEST_F(ReceiverTest, TextWithoutLineFeedNeverGrowsTheLinePast98) {
  Bytes noise(5000);
  // Counts through the byte values but puts 11 in place of 10, so no line feed ever ends the line.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i % 256 == 10 ? 11 : i % 256);
  receive(noise);
  drain();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(rx.currentLine().size(), link::kLineCapacity - 2);
}

TEST_F(ReceiverTest, NulIsLeftOutOfTheLineButSeenByThePacketAssembler) {
  // 'Z', L = 3, 00, check 03, 'i': a valid packet whose middle byte is NUL.
  receive(Bytes{'5', 0x5A, 0x03, 0x00, 0x03, 0x69, '\n'});
  drain();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string("5Z\x03\x03i\n"));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], (Bytes{0x03, 0x00, 0x03}));
}

// The two readers do not know of each other: 0A is a parameter to the packet assembler and a line
// end to the text side, so the rest of the packet begins a new text line.
TEST_F(ReceiverTest, LineFeedInsideAPacketEndsTheTextLine) {
  // L = 4: 04 0A B0, check 04^0A^B0 = BE.
  receive(Bytes{0x5A, 0x04, 0x0A, 0xB0, 0xBE, 0x69});
  drain();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string("Z\x04\n"));
  EXPECT_EQ(rx.currentLine(), std::string("\xB0\xBEi"));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], (Bytes{0x04, 0x0A, 0xB0, 0xBE}));
}

TEST_F(ReceiverTest, ZInsideATextLineStartsACollectionButTheLineIsIntact) {
  receive("12Zab\n");  // 'a' = 97 is taken as a length byte
  drain();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "12Zab\n");
  // State 1 means collecting. Only "ab\n", 3 of the 97 bytes announced, has arrived, and the 5
  // bytes sent next make 8, still far too few to finish.
  EXPECT_EQ(rx.packetState(), 1);
  // The collection swallows a following packet as its own bytes ...
  receive(Bytes{0x5A, 0x03, 0xA1, 0xA2, 0x69});
  drain();
  EXPECT_TRUE(packets.empty());
  // ... until the time-out sets it back to idle.
  ticks(link::kPacketTimeoutTicks);
  EXPECT_EQ(rx.packetState(), 0);
  receive(Bytes{0x5A, 0x03, 0xA1, 0xA2, 0x69});
  drain();
  EXPECT_EQ(packets.size(), 1u);
}

// ---- packets ----

struct PacketCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  Bytes wire;
  // The packets as the handler gets them: from the length byte to the check byte, without the 5A
  // in front and the 69 behind.
  std::vector<Bytes> delivered;
};

class PacketAssembly : public ReceiverTest, public ::testing::WithParamInterface<PacketCase> {};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PacketCase. Failures then show the case name instead of a dump of bytes.
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

// The state check at the end also means that each case's wire bytes must leave the assembler idle;
// a case ending in half a packet would fail here.
TEST_P(PacketAssembly, DeliversExactlyTheValidPackets) {
  receive(GetParam().wire);
  drain();
  EXPECT_EQ(packets, GetParam().delivered);
  EXPECT_EQ(rx.packetState(), 0);
}

// The length byte counts itself, the command, the parameters and the check byte, and the check is
// the XOR of all before it. In "Valid", 03 ^ A1 = A2; "BadXor" sends A3 instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketAssembly,
    ::testing::Values(
        PacketCase{"Valid", {0x5A, 0x03, 0xA1, 0xA2, 0x69}, {{0x03, 0xA1, 0xA2}}},
        PacketCase{"BadXor", {0x5A, 0x03, 0xA1, 0xA3, 0x69}, {}},
        // The wrong end byte 5A does not start a new packet: the rest are idle bytes.
        PacketCase{"WrongEndIsNoStart", {0x5A, 0x03, 0xA1, 0xA2, 0x5A, 0x03, 0xA1, 0xA2, 0x69}, {}},
        PacketCase{"WrongEndThenValid",
                   {0x5A, 0x03, 0xA1, 0xA2, 0x00, 0x5A, 0x03, 0xA1, 0xA2, 0x69},
                   {{0x03, 0xA1, 0xA2}}},
        // 5A among the parameters is data. L = 5: 05 A4 5A 69, check 05^A4^5A^69 = 92.
        PacketCase{"StartAndEndBytesAsData", {0x5A, 0x05, 0xA4, 0x5A, 0x69, 0x92, 0x69}, {{0x05, 0xA4, 0x5A, 0x69, 0x92}}},
        // Packets with L below 3 carry no command and are dropped.
        PacketCase{"LengthZeroDropped", {0x5A, 0x00, 0x69}, {}},
        PacketCase{"LengthOneNeverPasses", {0x5A, 0x01, 0x69}, {}},
        PacketCase{"LengthTwoDropped", {0x5A, 0x02, 0x02, 0x69}, {}},
        PacketCase{"ShortOnesDoNotDisturbTheNext",
                   {0x5A, 0x00, 0x69, 0x5A, 0x02, 0x02, 0x69, 0x5A, 0x03, 0xA1, 0xA2, 0x69},
                   {{0x03, 0xA1, 0xA2}}},
        PacketCase{"BackToBack",
                   {0x5A, 0x03, 0xA1, 0xA2, 0x69, 0x5A, 0x03, 0xA2, 0xA1, 0x69},
                   {{0x03, 0xA1, 0xA2}, {0x03, 0xA2, 0xA1}}},
        PacketCase{"NoiseAround", {'1', '2', 0x69, 0x5A, 0x03, 0xA1, 0xA2, 0x69, 'p'}, {{0x03, 0xA1, 0xA2}}}),
    [](const ::testing::TestParamInfo<PacketCase>& info) { return info.param.name; });

// FF, A4, 252 parameters and the check make 255 bytes, the most a one-byte length can announce.
// The parameters run from 0 to 251 and so include 0A, 5A and 69 as data.
TEST_F(ReceiverTest, LongestPacketIsDelivered) {
  Bytes body{0xFF, 0xA4};
  for (int i = 0; i < 252; ++i) body.push_back(static_cast<uint8_t>(i));
  uint8_t check = 0;
  for (uint8_t b : body) check ^= b;
  body.push_back(check);
  Bytes wire{0x5A};
  wire.insert(wire.end(), body.begin(), body.end());
  wire.push_back(0x69);
  receive(wire);
  drain();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], body);
}

TEST_F(ReceiverTest, PacketSplitOverPumpsIsAssembled) {
  receive(Bytes{0x5A, 0x03});
  pump();
  EXPECT_EQ(rx.packetState(), 1);
  receive(Bytes{0xA1, 0xA2});
  pump();
  // State 2: all L bytes are in and only the end byte is awaited.
  EXPECT_EQ(rx.packetState(), 2);
  receive(Bytes{0x69});
  pump();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], (Bytes{0x03, 0xA1, 0xA2}));
}

TEST_F(ReceiverTest, HalfPacketIsDroppedAfter100TicksWithoutBytes) {
  receive(Bytes{0x5A, 0x03});
  pump();
  // One tick short of the limit the half packet must survive; the next tick drops it.
  ticks(link::kPacketTimeoutTicks - 1);
  EXPECT_EQ(rx.packetState(), 1);
  ticks(1);
  EXPECT_EQ(rx.packetState(), 0);
  // Its remaining bytes come later and are idle bytes; only a 'Z' starts anew.
  receive(Bytes{0xA1, 0xA2, 0x69});
  drain();
  EXPECT_TRUE(packets.empty());
  receive(Bytes{0xA1, 0x5A, 0x03, 0xA1, 0xA2, 0x69});
  drain();
  EXPECT_EQ(packets.size(), 1u);
}

// 60 + 60 ticks would exceed the limit of 100 if A1 had not restarted the count. After A1 the
// count is 60, still collecting, and 40 more reach 100.
TEST_F(ReceiverTest, EveryByteTakenRestartsTheTimeOut) {
  receive(Bytes{0x5A, 0x04});
  pump();
  ticks(60);
  receive(Bytes{0xA1});  // any byte counts, whatever the state
  pump();
  ticks(60);
  EXPECT_EQ(rx.packetState(), 1);
  ticks(40);
  EXPECT_EQ(rx.packetState(), 0);
}

// The count restarts when pump() takes a byte, not when receive() stores one. A program that pumps
// too late therefore loses the packet, and its remaining bytes are then read as idle ones.
TEST_F(ReceiverTest, BytesWaitingInTheRingDoNotHoldOffTheTimeOut) {
  receive(Bytes{0x5A, 0x03});
  pump();
  receive(Bytes{0xA1, 0xA2, 0x69});  // received but not yet taken
  ticks(link::kPacketTimeoutTicks);
  EXPECT_EQ(rx.packetState(), 0);
  drain();
  EXPECT_TRUE(packets.empty());
}

TEST_F(ReceiverTest, ResetPacketDropsAHalfPacket) {
  receive(Bytes{0x5A, 0x03, 0xA1});
  pump();
  rx.resetPacket();
  EXPECT_EQ(rx.packetState(), 0);
  receive(Bytes{0xA2, 0x69});
  drain();
  EXPECT_TRUE(packets.empty());
}

// ---- handlers ----

TEST_F(ReceiverTest, MissingHandlersAreSkipped) {
  receive("1\n");
  receive(Bytes{0x5A, 0x03, 0xA1, 0xA2, 0x69});
  // 2 + 5 bytes. Without handlers the line is still cleared and the packet still finished, so no
  // state piles up.
  EXPECT_EQ(rx.pump({}), 7u);
  EXPECT_EQ(rx.packetState(), 0);
  EXPECT_EQ(rx.currentLine(), std::string("Z\x03\xA1\xA2i"));
}

TEST_F(ReceiverTest, NestedPumpFromAHandlerTakesNothing) {
  // Starts at a value pump() cannot return here, so the 0 below proves that the handler ran.
  std::size_t nested = 99;
  Receiver::Handlers h;
  // The inner call returns 0 at once instead of taking bytes or calling the handler again; the
  // outer call goes on and delivers the second line.
  h.onLine = [&](std::string_view) { nested = rx.pump(h); };
  receive("1\n2\n");
  EXPECT_EQ(rx.pump(h), 4u);
  EXPECT_EQ(nested, 0u);
  EXPECT_EQ(rx.unread(), 0u);
}

TEST_F(ReceiverTest, ThrowingHandlerEndsThePumpCallAndLeavesTheRestInTheRing) {
  // Hides the fixture's member of the same name; only h writes to this one.
  std::vector<std::string> lines;
  Receiver::Handlers h;
  h.onLine = [&](std::string_view line) {
    lines.emplace_back(line);
    if (lines.size() == 1) throw std::runtime_error("handler failed");
  };
  receive("1\n2\n");
  EXPECT_THROW(rx.pump(h), std::runtime_error);
  // The two bytes of "1\n" were taken before the handler threw, so only "2\n" remains.
  EXPECT_EQ(rx.unread(), 2u);
  EXPECT_EQ(rx.currentLine(), "");  // the failed line is not handed on again
  EXPECT_EQ(rx.pump(h), 2u);  // not left marked as running
  EXPECT_EQ(lines, (std::vector<std::string>{"1\n", "2\n"}));
  // Lines stay bounded even when a handler keeps failing.
  h.onLine = [](std::string_view) { throw std::runtime_error("always"); };
  for (int i = 0; i < 5; ++i) {
    receive(std::string(120, 'q') + "\n");
    // Ends although every call with a complete line throws, because the bytes up to that line feed
    // have already left the ring.
    while (rx.unread() != 0) {
      try {
        rx.pump(h);
      } catch (const std::runtime_error&) {
      }
    }
    EXPECT_LE(rx.currentLine().size(), link::kLineCapacity - 1);
  }
}

}  // namespace
