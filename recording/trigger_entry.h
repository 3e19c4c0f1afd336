// The trigger level entry: a read-only edit box whose text is built only by
// its own key handler (digits, the point and Backspace), cleared by a click,
// and turned into a level in thousandths of a psi when a trigger run starts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/control.h"
#include "platform/memo.h"

namespace recording {

// Converts thousandths of the selected display unit into thousandths of a psi.
using UnitToPsiFn = std::function<uint64_t(uint64_t milliOfUnit)>;

// The result of scanning a typed level.
struct LevelText {
  std::string text;         // the normalised text written back into the box
  uint32_t integerPart = 0;  // whole units, saturated at UINT32_MAX
  uint32_t hundredths = 0;   // 0..99
  // integerPart × 1000 + hundredths × 10, thousandths of the display unit,
  // saturated at UINT32_MAX instead of wrapping.
  uint32_t level = 0;
};

// Scans at most the first 50 characters: digits of the integer part, any other
// character as the point, at most two fraction digits; a blank, a line feed or
// the end of the text ends the number. See the table in the tests for the
// normalised forms ("1.256" -> "1.25", "12.." -> "12", "1.5.3" -> "1.5").
LevelText ParseLevelText(std::string_view text);

class TriggerEntry {
 public:
  // The entry never holds more than this many characters; further digit and
  // point keys are ignored.
  static constexpr std::size_t kMaxLength = 50;

  // box: OneShootData1; memo3: the diagnostic memo.
  TriggerEntry(platform::Control& box, platform::Memo& memo3) : box_(box), memo3_(memo3) {}

  // Key-down by virtual key code: 96..105 and 48..57 append the digit, 190
  // appends ".", 8 removes the last character; any other key does nothing.
  // Returns the caret position to set: always the end of the text.
  std::size_t OneShootDataKeyDown(uint16_t keyCode);
  // A click empties the text.
  void OneShootDataClick();
  // Losing the focus adds the text to Memo3.
  void OneShootData1Exit();
  // Normalises the box's text, adds "-----", the integer part and the
  // hundredths to Memo3 and returns the level in thousandths of a psi
  // (unitToPsi's result saturated at UINT32_MAX).
  uint32_t ParseTriggerLevel(const UnitToPsiFn& unitToPsi);

 private:
  platform::Control& box_;
  platform::Memo& memo3_;
};

}  // namespace recording
