/*
 * Edits the trigger level text key by key and converts it into thousandths of a psi when a run
 * starts. The key and click handlers change the box's caption directly, so that caption is the
 * only stored state. ParseTriggerLevel scans it with ParseLevelText, logs the parts, writes the
 * normalised text back and hands the level to the caller's unit conversion. Arithmetic runs in 64
 * bits and is clamped to 32 at the end.
 */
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
        // Clamping after each digit keeps intPart * 10 + 9 far inside 64 bits, however many digits
        // follow.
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
      // In "12.." the second point is at i = 3 in state 1, so cut = 2 drops both points; in
      // "1.5.3" it is at i = 3 in state 2, so "1.5" stays.
      cut = state == 1 ? i - 1 : i;
      break;
    }
  }

  r.text = cut == std::string_view::npos ? std::string(text) : std::string(text.substr(0, cut));
  r.integerPart = static_cast<uint32_t>(intPart);
  // One digit counts tenths: "1.5" gives fraction 5 and hundredths 50, hence level 1500.
  r.hundredths = state == 2 ? fraction * 10 : state == 3 ? fraction : 0;
  r.level = saturate(intPart * 1000 + uint64_t{r.hundredths} * 10);
  return r;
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
