#include "recording/trigger_entry.h"

#include <algorithm>
#include <limits>

namespace recording {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr std::size_t kScanLimit = 50;

uint32_t saturate(uint64_t v) { return static_cast<uint32_t>(std::min(v, kU32Max)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

LevelText ParseLevelText(std::string_view text) {
  LevelText r;
  uint64_t intPart = 0;  // kept at or below kU32Max
  uint32_t fraction = 0;
  int state = 0;  // 0 integer part, 1 point seen, 2 one fraction digit, 3 two
  std::size_t cut = std::string_view::npos;  // keep text[0, cut) when set

  for (std::size_t i = 0; i < kScanLimit; ++i) {
    if (i >= text.size() || text[i] == '\0') {  // end of the text
      cut = i;
      break;
    }
    char c = text[i];
    if (c == '\n' || c == ' ') {  // the character itself stays
      cut = i + 1;
      break;
    }
    if (isDigit(c)) {
      unsigned d = static_cast<unsigned>(c - '0');
      if (state == 0) {
        intPart = std::min(intPart * 10 + d, kU32Max);
      } else if (state == 1 || state == 2) {
        fraction = fraction * 10 + d;
        ++state;
      } else {  // a third fraction digit
        cut = i;
        break;
      }
      continue;
    }
    if (state == 0) {
      state = 1;
    } else {  // a second point: in state 1 the first one goes with it
      cut = state == 1 ? i - 1 : i;
      break;
    }
  }

  r.text = cut == std::string_view::npos ? std::string(text) : std::string(text.substr(0, cut));
  r.integerPart = static_cast<uint32_t>(intPart);
  r.hundredths = state == 2 ? fraction * 10 : state == 3 ? fraction : 0;
  r.level = saturate(intPart * 1000 + uint64_t{r.hundredths} * 10);
  return r;
}

uint16_t EntryKeyForXkbKeycode(uint32_t keycode) {
  // Linux input event codes: KEY_1..KEY_9 are 2..10 and KEY_0 is 11; the keypad
  // lies in rows 7 8 9 / 4 5 6 / 1 2 3 / 0 . with the operators between them.
  constexpr uint32_t kOffset = 8;
  constexpr uint32_t kKey1 = 2, kKey0 = 11, kKeyBackspace = 14, kKeyDot = 52;
  struct Keypad {
    uint32_t code;
    uint16_t entryKey;
  };
  static constexpr Keypad kKeypad[] = {{71, 103}, {72, 104}, {73, 105}, {75, 100}, {76, 101}, {77, 102},
                                       {79, 97},  {80, 98},  {81, 99},  {82, 96},  {83, 110}};
  if (keycode < kOffset) return 0;
  const uint32_t code = keycode - kOffset;
  if (code >= kKey1 && code < kKey0) return static_cast<uint16_t>('1' + (code - kKey1));
  if (code == kKey0) return '0';
  if (code == kKeyDot) return 190;
  if (code == kKeyBackspace) return 8;
  for (const Keypad& k : kKeypad) {
    if (k.code == code) return k.entryKey;
  }
  return 0;
}

std::size_t TriggerEntry::OneShootDataKeyDown(uint16_t keyCode) {
  std::string& t = box_.caption;
  char add = 0;
  if (keyCode >= 96 && keyCode <= 105)
    add = static_cast<char>('0' + (keyCode - 96));
  else if (keyCode >= 48 && keyCode <= 57)
    add = static_cast<char>('0' + (keyCode - 48));
  else if (keyCode == 190)
    add = '.';
  else if (keyCode == 8 && !t.empty())
    t.pop_back();
  if (add != 0 && t.size() < kMaxLength) t.push_back(add);
  return t.size();
}

void TriggerEntry::OneShootDataClick() { box_.caption.clear(); }

void TriggerEntry::OneShootData1Exit() { memo3_.add(box_.caption); }

uint32_t TriggerEntry::ParseTriggerLevel(const UnitToPsiFn& unitToPsi) {
  memo3_.add("-----");
  LevelText r = ParseLevelText(box_.caption);
  memo3_.add(std::to_string(r.integerPart));
  memo3_.add(std::to_string(r.hundredths));
  box_.caption = r.text;
  return saturate(unitToPsi(r.level));
}

}  // namespace recording
