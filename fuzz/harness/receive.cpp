// Receive side of the gauge link under fuzzing: the receiver is compared byte
// for byte with a model of the ring, the line assembler and the packet
// assembler, and every line and packet it hands on is parsed and checked.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check.h"
#include "harnesses.h"
#include "link/line_parser.h"
#include "link/packet.h"
#include "link/receiver.h"
#include "platform/clock.h"
#include "schedule.h"
#include "units/units.h"

namespace qor::fuzz {
namespace {

struct Event {
  bool packet = false;  // else a line
  std::string bytes;
  bool operator==(const Event&) const = default;
};

std::string Describe(const std::vector<Event>& events) {
  std::string s;
  for (const Event& e : events) s += (e.packet ? "\n       packet " + Hex(e.bytes) : "\n       line " + Quote(e.bytes));
  return s.empty() ? " (none)" : s;
}

// What the receiver should do, written from its documented rules.
class ReceiverModel {
 public:
  void receive(const uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      unread_.push_back(data[i]);
      if (unread_.size() > link::kRingSize - 1) unread_.pop_front();  // the oldest unread byte is lost
    }
    head_ = (head_ + n) % link::kRingSize;
  }

  void tick() {
    if (timeout_ != 0 && --timeout_ == 0) state_ = 0;
  }

  std::size_t pump(std::vector<Event>& events) {
    std::size_t taken = 0;
    while (!unread_.empty() && taken < link::kPumpLimit) {
      const uint8_t b = unread_.front();
      unread_.pop_front();
      ++taken;
      timeout_ = link::kPacketTimeoutTicks;
      line(b, events);
      packet(b, events);
    }
    return taken;
  }

  std::size_t head() const { return head_; }
  std::size_t unread() const { return unread_.size(); }
  int state() const { return state_; }
  const std::string& currentLine() const { return line_; }

 private:
  void line(uint8_t b, std::vector<Event>& events) {
    if (b == 0) return;
    if (b != '\n') {
      // 98 characters at most before the line feed, so that the line with its
      // line feed fits in 99; the excess is dropped.
      if (line_.size() < link::kLineCapacity - 2) line_ += static_cast<char>(b);
      return;
    }
    line_ += '\n';
    events.push_back({false, line_});
    line_.clear();
  }

  void packet(uint8_t b, std::vector<Event>& events) {
    switch (state_) {
      case 0:
        if (b == link::kPacketStart) {
          state_ = 1;
          collected_.clear();
          xor_ = 0;
        }
        break;
      case 1:
        collected_ += static_cast<char>(b);
        xor_ ^= b;
        if (collected_.size() >= static_cast<uint8_t>(collected_[0])) state_ = 2;
        break;
      default:
        state_ = 0;
        // L below 3 carries no command byte and is not handed on.
        if (b == link::kPacketEnd && xor_ == 0 && static_cast<uint8_t>(collected_[0]) >= 3)
          events.push_back({true, collected_});
        break;
    }
  }

  std::deque<uint8_t> unread_;
  std::size_t head_ = 0;
  std::string line_;
  int state_ = 0;
  std::string collected_;
  uint8_t xor_ = 0;
  int timeout_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "-12.5 Psi": an optional minus, the whole number without leading zeros, a
// point, one to three fraction digits without a trailing zero (a single 0
// excepted), a blank and the unit's name.
bool IsFormattedReading(std::string_view t, std::string_view unitName) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const std::size_t wholeStart = i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  const std::size_t wholeDigits = i - wholeStart;
  if (wholeDigits == 0 || (wholeDigits > 1 && t[wholeStart] == '0')) return false;
  if (i >= t.size() || t[i] != '.') return false;
  const std::size_t fractionStart = ++i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  const std::size_t fractionDigits = i - fractionStart;
  if (fractionDigits < 1 || fractionDigits > 3 || (fractionDigits > 1 && t[i - 1] == '0')) return false;
  if (i >= t.size() || t[i] != ' ') return false;
  return t.substr(i + 1) == unitName;
}

// The full-scale range of a range line: every digit before the line feed among
// the first 40 characters, saturating at INT32_MAX; and whether "MET" is there.
void ScanRangeLine(std::string_view line, int64_t& number, bool& marked) {
  number = 0;
  marked = false;
  for (std::size_t i = 0; i < link::kParsedLineLength && i < line.size() && line[i] != '\n'; ++i) {
    if (IsDigit(line[i])) number = std::min<int64_t>(number * 10 + (line[i] - '0'), INT32_MAX);
    if (line.substr(i, 3) == "MET") marked = true;
  }
}

// A line in the gauge's own form, "-12.5psi\r\n": an optional minus, 1 to 9
// digits, optionally a point and 1 to 6 digits, a suffix ("Kg/cm2" in full,
// whose digit is no part of the number), an optional CR and the LF. Read in the suffix's own unit its text is the number cut to
// thousandths; in Psi the result is the whole part.
struct GaugeForm {
  bool matched = false;
  bool negative = false;
  std::string whole, fraction;  // digits as received
  int unit = 0;
};

GaugeForm MatchGaugeForm(std::string_view line) {
  GaugeForm g;
  std::size_t i = 0;
  if (i < line.size() && line[i] == '-') {
    g.negative = true;
    ++i;
  }
  while (i < line.size() && IsDigit(line[i])) g.whole += line[i++];
  if (g.whole.empty() || g.whole.size() > 9) return g;
  if (i < line.size() && line[i] == '.') {
    ++i;
    while (i < line.size() && IsDigit(line[i])) g.fraction += line[i++];
    if (g.fraction.empty() || g.fraction.size() > 6) return g;
  }
  const std::string_view rest = line.substr(i);
  static constexpr std::pair<std::string_view, int> kSuffixes[] = {
      {"psi", units::kPsi}, {"BAR", units::kBar}, {"MPa", units::kMpa}, {"Kg/cm2", units::kKgCm2}};
  for (const auto& [suffix, unit] : kSuffixes) {
    if (rest.starts_with(suffix) && (rest.substr(suffix.size()) == "\n" || rest.substr(suffix.size()) == "\r\n"))
      g.unit = unit;
  }
  g.matched = g.unit != 0;
  return g;
}

std::string ExpectedSameUnitText(const GaugeForm& g) {
  std::size_t lead = 0;
  while (lead + 1 < g.whole.size() && g.whole[lead] == '0') ++lead;
  std::string fraction = g.fraction.substr(0, 3);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  return (g.negative ? "-" : "") + g.whole.substr(lead) + "." + fraction + " " + std::string(units::UnitName(g.unit));
}

void CheckParsedLine(const std::string& line) {
  QOR_FUZZ_CHECK(line.size() <= link::kLineCapacity - 1, "line of " + std::to_string(line.size()) + " characters");
  QOR_FUZZ_CHECK(!line.empty() && line.back() == '\n', "line without its line feed: " + Quote(line));
  const char c0 = line[0];
  const char c1 = line.size() > 1 ? line[1] : '\0';
  std::array<link::ParsedLine, units::kLastUnit + 1> parsed;
  for (int unit = units::kFirstUnit; unit <= units::kLastUnit; ++unit) {
    const link::ParsedLine& p = parsed[unit] = link::ParseLine(line, unit);
    auto where = [&] { return " for " + Quote(line) + " in unit " + std::to_string(unit); };  // on failure only
    using Kind = link::ParsedLine::Kind;
    switch (p.kind) {
      case Kind::Rejected:
        QOR_FUZZ_CHECK(p.result == link::kNoReading, "rejected line with result " + std::to_string(p.result) + where());
        QOR_FUZZ_CHECK(p.valueText.empty(), "rejected line with a value text" + where());
        break;
      case Kind::Range: {
        QOR_FUZZ_CHECK(p.result == link::kNoReading, "range line with result " + std::to_string(p.result) + where());
        QOR_FUZZ_CHECK(c0 == ' ', "range line not starting with a blank" + where());
        int64_t number;
        bool marked;
        ScanRangeLine(line, number, marked);
        QOR_FUZZ_CHECK(marked, "range line without MET" + where());
        QOR_FUZZ_CHECK(p.rangeBar == number,
                       "range " + std::to_string(p.rangeBar) + ", digits give " + std::to_string(number) + where());
        break;
      }
      case Kind::Reading: {
        QOR_FUZZ_CHECK(p.result != link::kNoReading, "a reading returned 65535" + where());
        QOR_FUZZ_CHECK(c0 == '-' || IsDigit(c0), "reading from a line not starting with - or a digit" + where());
        QOR_FUZZ_CHECK(!(c0 == '-' && c1 == '-') && !(IsDigit(c0) && c1 == ')'), "a rejected form was read" + where());
        QOR_FUZZ_CHECK(IsFormattedReading(p.valueText, units::UnitName(unit)),
                       "value text " + Quote(p.valueText) + where());
        QOR_FUZZ_CHECK((p.valueText[0] == '-') == (c0 == '-'), "sign of the text " + Quote(p.valueText) + where());
        QOR_FUZZ_CHECK(c0 == '-' ? p.result <= 0 : p.result >= 0, "sign of result " + std::to_string(p.result) + where());
        break;
      }
    }
    // Lines starting with a blank are range lines or nothing; the two rejected
    // forms are never anything else.
    if (c0 == ' ') QOR_FUZZ_CHECK(p.kind != Kind::Reading, "reading from a blank line" + where());
    if ((c0 == '-' && c1 == '-') || (IsDigit(c0) && c1 == ')'))
      QOR_FUZZ_CHECK(p.kind == Kind::Rejected, "rejected form accepted" + where());
  }

  const GaugeForm g = MatchGaugeForm(line);
  if (g.matched) {
    const link::ParsedLine& same = parsed[g.unit];
    const std::string expected = ExpectedSameUnitText(g);
    QOR_FUZZ_CHECK(same.kind == link::ParsedLine::Kind::Reading && same.valueText == expected,
                   "gauge line " + Quote(line) + " reads as " + Quote(same.valueText) + ", expected " + Quote(expected));
    if (g.unit == units::kPsi) {
      int32_t whole = std::stoi(g.whole);
      if (g.negative) whole = -whole;
      if (whole == link::kNoReading) whole = link::kNoReading - 1;
      QOR_FUZZ_CHECK(same.result == whole,
                     "gauge line " + Quote(line) + " gives " + std::to_string(same.result) + " psi, expected " +
                         std::to_string(whole));
    }
  }
}

const platform::LocalTime kPacketTime{2026, 12, 14, 14, 3, 7, 250};
constexpr std::string_view kPacketTimePrefix = "14:03:07.25 ";

void CheckPacket(link::PacketProtocol& protocol, const std::string& packet) {
  const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
  const std::size_t length = p[0];
  QOR_FUZZ_CHECK(length >= 3 && packet.size() == length, "packet handed on: " + Hex(packet));
  const uint8_t command = p[1];
  const std::size_t paramCount = length - 3;
  const uint16_t flagsBefore = protocol.ackFlags;
  const int32_t readBackLengthBefore = protocol.readBackLength;
  const auto readBackBefore = protocol.readBack;

  const std::optional<std::string> text = protocol.handlePacket(p, packet.size(), kPacketTime);

  auto where = [&] { return " after packet " + Hex(packet); };
  QOR_FUZZ_CHECK((protocol.ackFlags & ~0x1Fu) == 0, "ackFlags " + std::to_string(protocol.ackFlags) + where());
  QOR_FUZZ_CHECK((protocol.ackFlags & flagsBefore) == flagsBefore, "a packet cleared an acknowledgement bit" + where());
  QOR_FUZZ_CHECK(protocol.readBackLength >= 0 && protocol.readBackLength <= int32_t{link::kMaxPacketParams},
                 "readBackLength " + std::to_string(protocol.readBackLength) + where());

  if (command >= link::kCmdAck0 && command <= link::kCmdRead) {
    const uint16_t bit = static_cast<uint16_t>(1u << (command - link::kCmdAck0));
    QOR_FUZZ_CHECK(protocol.ackFlags == (flagsBefore | bit), "acknowledgement bits" + where());
  } else {
    QOR_FUZZ_CHECK(protocol.ackFlags == flagsBefore, "bits set by another command" + where());
  }
  if (command == link::kCmdRead) {
    QOR_FUZZ_CHECK(protocol.readBackLength == static_cast<int32_t>(paramCount), "readBackLength" + where());
    QOR_FUZZ_CHECK(std::equal(p + 2, p + 2 + paramCount, protocol.readBack.begin()), "readBack contents" + where());
  } else {
    QOR_FUZZ_CHECK(protocol.readBackLength == readBackLengthBefore && protocol.readBack == readBackBefore,
                   "readBack changed by another command" + where());
  }
  if (command == link::kCmdText) {
    QOR_FUZZ_CHECK(text.has_value(), "no device text" + where());
    std::string_view params(packet.data() + 2, paramCount);
    std::string_view expected = params.substr(0, params.find('\0')).substr(0, link::kMaxDeviceTextLength);
    QOR_FUZZ_CHECK(*text == std::string(kPacketTimePrefix) + std::string(expected), "device text " + Quote(*text) + where());
  } else {
    QOR_FUZZ_CHECK(!text.has_value(), "a device text from another command" + where());
  }
}

struct HandlerFailure {};

// The same bytes with handlers that throw now and then, and that call the pump
// from inside (which must take nothing). A throw ends the pump call; the
// bytes not yet taken stay in the ring, and no line may grow past its limit.
void RunWithHostileHandlers(const uint8_t* data, std::size_t size, Schedule& schedule) {
  link::Receiver rx;
  link::Receiver::Handlers handlers;
  // A throw costs an unwind of the stack (many times more under the
  // sanitizers than the rest of a handler call), and a long input hands on
  // hundreds of lines. Short inputs throw in one handler call of three; longer
  // ones about a dozen times, spread over the whole input.
  const std::size_t handedOn = static_cast<std::size_t>(std::count(data, data + size, '\n')) +
                               static_cast<std::size_t>(std::count(data, data + size, link::kPacketStart));
  const uint32_t throwOneIn = static_cast<uint32_t>(std::max<std::size_t>(3, handedOn / 12));
  auto hostile = [&] {
    if (schedule.oneIn(4)) {
      const uint16_t tail = rx.rxTail();
      QOR_FUZZ_CHECK(rx.pump(handlers) == 0 && rx.rxTail() == tail, "a nested pump took bytes");
    }
    if (schedule.oneIn(throwOneIn)) throw HandlerFailure{};
  };
  handlers.onLine = [&](std::string_view line) {
    QOR_FUZZ_CHECK(line.size() <= link::kLineCapacity - 1 && !line.empty() && line.back() == '\n' &&
                       line.find('\n') == line.size() - 1,
                   "line handed on after a throw: " + Quote(line));
    hostile();
  };
  handlers.onPacket = [&](const uint8_t* packet, std::size_t collected) {
    QOR_FUZZ_CHECK(collected >= 3 && collected == packet[0], "packet handed on after a throw: " + Hex(packet, collected));
    hostile();
  };

  auto pump = [&] {
    const std::size_t before = rx.unread();
    std::size_t taken = 0;
    bool threw = false;
    try {
      taken = rx.pump(handlers);
    } catch (const HandlerFailure&) {
      threw = true;
    }
    const std::size_t gone = before - rx.unread();
    QOR_FUZZ_CHECK(rx.rxHead() < link::kRingSize && rx.rxTail() < link::kRingSize, "ring indexes after a throw");
    QOR_FUZZ_CHECK(gone <= link::kPumpLimit && (threw ? gone >= 1 : gone == taken),
                   std::to_string(gone) + " bytes gone from the ring, pump said " + std::to_string(taken));
    QOR_FUZZ_CHECK(rx.currentLine().size() <= link::kLineCapacity - 1,
                   "current line of " + std::to_string(rx.currentLine().size()) + " characters");
  };

  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t chunk = std::min<std::size_t>(1 + schedule.below(200), size - pos);
    rx.receive(data + pos, chunk);
    pos += chunk;
    if (schedule.oneIn(3)) rx.tickPacketTimeout();
    pump();
  }
  // Every pump call takes at least one byte, thrown or not.
  for (std::size_t guard = 0; rx.unread() != 0 && guard <= link::kRingSize; ++guard) pump();
  QOR_FUZZ_CHECK(rx.unread() == 0, "the ring does not drain with throwing handlers");
}

}  // namespace

int FuzzReceive(const uint8_t* data, std::size_t size) {
  Schedule schedule(data, size);
  link::Receiver rx;
  ReceiverModel model;
  link::PacketProtocol protocol;
  std::vector<Event> events;
  std::unordered_set<std::string> checkedLines;

  link::Receiver::Handlers handlers;
  handlers.onLine = [&](std::string_view line) { events.push_back({false, std::string(line)}); };
  handlers.onPacket = [&](const uint8_t* packet, std::size_t collected) {
    events.push_back({true, std::string(reinterpret_cast<const char*>(packet), collected)});
  };

  auto checkRing = [&](const char* after) {
    auto where = [&] { return std::string(" after ") + after; };
    QOR_FUZZ_CHECK(rx.rxHead() < link::kRingSize && rx.rxTail() < link::kRingSize,
                   "head " + std::to_string(rx.rxHead()) + ", tail " + std::to_string(rx.rxTail()) + where());
    QOR_FUZZ_CHECK(rx.unread() == model.unread() && rx.rxHead() == model.head(),
                   "ring holds " + std::to_string(rx.unread()) + " bytes, head " + std::to_string(rx.rxHead()) +
                       "; expected " + std::to_string(model.unread()) + ", head " + std::to_string(model.head()) + where());
    QOR_FUZZ_CHECK((rx.rxHead() + link::kRingSize - rx.rxTail()) % link::kRingSize == rx.unread(),
                   "unread count disagrees with head and tail" + where());
    QOR_FUZZ_CHECK(rx.packetState() == model.state(),
                   "packet state " + std::to_string(rx.packetState()) + ", expected " + std::to_string(model.state()) + where());
    QOR_FUZZ_CHECK(rx.currentLine() == model.currentLine(),
                   "current line " + Quote(rx.currentLine()) + ", expected " + Quote(model.currentLine()) + where());
  };

  auto pumpOnce = [&] {
    events.clear();
    std::vector<Event> expected;
    const std::size_t taken = rx.pump(handlers);
    const std::size_t expectedTaken = model.pump(expected);
    QOR_FUZZ_CHECK(taken <= link::kPumpLimit, "a pump took " + std::to_string(taken) + " bytes");
    QOR_FUZZ_CHECK(taken == expectedTaken,
                   "a pump took " + std::to_string(taken) + " bytes, expected " + std::to_string(expectedTaken));
    QOR_FUZZ_CHECK(events == expected, "handed on:" + Describe(events) + "\n     expected:" + Describe(expected));
    checkRing("a pump");
    for (const Event& e : events) {
      if (e.packet)
        CheckPacket(protocol, e.bytes);
      else if (checkedLines.insert(e.bytes).second)  // ParseLine keeps no state: once per distinct line
        CheckParsedLine(e.bytes);
    }
  };

  auto tick = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      rx.tickPacketTimeout();
      model.tick();
    }
    checkRing("packet time-out ticks");
  };

  std::size_t pos = 0;
  while (pos < size) {
    std::size_t chunk;
    switch (schedule.below(8)) {
      case 0: chunk = 0; break;
      case 1: chunk = 1 + schedule.below(2048); break;
      case 2:
      case 3: chunk = 1; break;
      default: chunk = 1 + schedule.below(64); break;
    }
    chunk = std::min(chunk, size - pos);
    // Now and then the same chunk several times over, so that the ring
    // overflows between pumps even with short inputs.
    const uint32_t repeat = schedule.oneIn(24) ? 2 + schedule.below(24) : 1;
    for (uint32_t r = 0; r < repeat; ++r) {
      rx.receive(data + pos, chunk);
      model.receive(data + pos, chunk);
    }
    pos += chunk;
    checkRing("receiving a chunk");

    const uint32_t pumps = schedule.below(3);  // 0: the bytes wait for later
    for (uint32_t i = 0; i < pumps; ++i) {
      switch (schedule.below(6)) {
        case 0: tick(1 + schedule.below(3)); break;
        case 1: tick(link::kPacketTimeoutTicks - 2 + schedule.below(4)); break;  // around the time-out
        default: break;
      }
      pumpOnce();
    }
  }

  // Drain what is left, then let any half-received packet time out.
  for (int guard = 0; rx.unread() != 0 && guard < 64; ++guard) pumpOnce();
  QOR_FUZZ_CHECK(rx.unread() == 0, "the ring does not drain");
  tick(link::kPacketTimeoutTicks);
  QOR_FUZZ_CHECK(rx.packetState() == 0, "a half-received packet outlived its time-out");

  RunWithHostileHandlers(data, size, schedule);
  return 0;
}

}  // namespace qor::fuzz
