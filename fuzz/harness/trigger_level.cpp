// The trigger level entry under fuzzing: ParseLevelText against a model of the
// scan rules, TriggerEntry::ParseTriggerLevel on the same text, and the key
// handler fed with the input's bytes as key codes.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "check.h"
#include "harnesses.h"
#include "platform/control.h"
#include "platform/memo.h"
#include "recording/trigger_entry.h"

namespace qor::fuzz {
namespace {

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

struct ModelLevel {
  std::string text;
  uint64_t integerPart = 0;  // saturated at kMax32
  uint32_t hundredths = 0;
  uint32_t level = 0;
};

// At most 50 characters are examined: digits build the integer part; the first
// other character is the point; up to two fraction digits follow. A third
// fraction digit, or a character after the fraction, cuts the text there; a
// character right after the point removes the point with it; a blank or line
// feed ends the number and stays; the end of the text (or a NUL) ends it.
ModelLevel ModelParse(std::string_view input) {
  ModelLevel m;
  int state = 0;
  uint32_t fraction = 0;
  std::size_t keep = input.size();
  for (std::size_t i = 0; i < 50; ++i) {
    if (i >= input.size() || input[i] == '\0') {
      keep = i;
      break;
    }
    const char c = input[i];
    if (c == '\n' || c == ' ') {
      keep = i + 1;
      break;
    }
    if (c >= '0' && c <= '9') {
      const unsigned d = static_cast<unsigned>(c - '0');
      if (state == 0) {
        m.integerPart = std::min(m.integerPart * 10 + d, kMax32);
        continue;
      }
      if (state == 3) {
        keep = i;
        break;
      }
      fraction = fraction * 10 + d;
      ++state;
      continue;
    }
    if (state == 0) {
      state = 1;
      continue;
    }
    keep = state == 1 ? i - 1 : i;
    break;
  }
  m.text = std::string(input.substr(0, keep));
  m.hundredths = state == 2 ? fraction * 10 : state == 3 ? fraction : 0;
  m.level = static_cast<uint32_t>(std::min(m.integerPart * 1000 + uint64_t{m.hundredths} * 10, kMax32));
  return m;
}

void CheckLevelText(std::string_view input) {
  const std::string where = " for " + Quote(input);
  const recording::LevelText r = recording::ParseLevelText(input);
  const ModelLevel m = ModelParse(input);
  QOR_FUZZ_CHECK(r.text.size() <= input.size() && input.substr(0, r.text.size()) == r.text,
                 "normalised text " + Quote(r.text) + " is no prefix" + where);
  QOR_FUZZ_CHECK(r.text.size() <= 51 || r.text == input, "text of " + std::to_string(r.text.size()) + " characters" + where);
  QOR_FUZZ_CHECK(r.text == m.text, "normalised text " + Quote(r.text) + ", expected " + Quote(m.text) + where);
  QOR_FUZZ_CHECK(r.hundredths <= 99, "hundredths " + std::to_string(r.hundredths) + where);
  QOR_FUZZ_CHECK(r.integerPart == m.integerPart && r.hundredths == m.hundredths,
                 "read " + std::to_string(r.integerPart) + " and " + std::to_string(r.hundredths) + "/100, expected " +
                     std::to_string(m.integerPart) + " and " + std::to_string(m.hundredths) + "/100" + where);
  const uint64_t exact = uint64_t{r.integerPart} * 1000 + uint64_t{r.hundredths} * 10;
  QOR_FUZZ_CHECK(r.level == std::min(exact, kMax32) && r.level == m.level,
                 "level " + std::to_string(r.level) + ", expected " + std::to_string(m.level) + where);
  // Normalising is idempotent: the written-back text reads as the same level.
  const recording::LevelText again = recording::ParseLevelText(r.text);
  QOR_FUZZ_CHECK(again.level == r.level, "the normalised text reads as " + std::to_string(again.level) + where);
}

void CheckTriggerEntry(std::string_view input) {
  const std::string where = " for " + Quote(input);
  const ModelLevel m = ModelParse(input);
  platform::Control box;
  platform::Memo memo3;
  recording::TriggerEntry entry(box, memo3);
  box.caption = std::string(input);
  // A converter whose results overflow 32 bits for larger levels.
  const uint32_t psi = entry.ParseTriggerLevel([](uint64_t milli) { return milli * 14503; });
  QOR_FUZZ_CHECK(psi == std::min(uint64_t{m.level} * 14503, kMax32), "level in psi " + std::to_string(psi) + where);
  QOR_FUZZ_CHECK(box.caption == m.text, "written back " + Quote(box.caption) + where);
  QOR_FUZZ_CHECK(memo3.size() == 3 && memo3.lines()[0] == "-----" && memo3.lines()[1] == std::to_string(m.integerPart) &&
                     memo3.lines()[2] == std::to_string(m.hundredths),
                 "memo lines" + where);
}

// Each byte is a virtual key code: digits of both keyboards, the point key and
// Backspace edit the text, which never exceeds the entry's limit.
void CheckKeys(const uint8_t* data, std::size_t size) {
  platform::Control box;
  platform::Memo memo3;
  recording::TriggerEntry entry(box, memo3);
  box.caption = "0";
  entry.OneShootDataClick();
  QOR_FUZZ_CHECK(box.caption.empty(), "a click left " + Quote(box.caption));
  std::string model;
  for (std::size_t i = 0; i < size; ++i) {
    const uint16_t key = data[i];
    char add = 0;
    if (key >= 96 && key <= 105) add = static_cast<char>('0' + key - 96);
    if (key >= 48 && key <= 57) add = static_cast<char>('0' + key - 48);
    if (key == 190) add = '.';
    if (key == 8 && !model.empty()) model.pop_back();
    if (add != 0 && model.size() < recording::TriggerEntry::kMaxLength) model += add;
    const std::size_t caret = entry.OneShootDataKeyDown(key);
    QOR_FUZZ_CHECK(box.caption == model && caret == model.size(),
                   "after key " + std::to_string(key) + ": " + Quote(box.caption) + ", expected " + Quote(model));
  }
  entry.OneShootData1Exit();
  QOR_FUZZ_CHECK(memo3.size() == 1 && memo3.last() == model, "exit did not log the text");
  // Whatever was typed parses like the model says.
  CheckLevelText(box.caption);
}

}  // namespace

int FuzzTriggerLevel(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckLevelText(text);
  CheckTriggerEntry(text);
  CheckKeys(data, size);
  return 0;
}

}  // namespace qor::fuzz
