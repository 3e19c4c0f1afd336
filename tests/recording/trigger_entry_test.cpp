/*
 * Checks how typed trigger level text turns into thousandths of a unit, and how keys, clicks and
 * leaving the box change that text. The first tests call ParseLevelText directly and compare its
 * results row by row. The others drive a TriggerEntry tied to a caption and a memo, and read the
 * outcome from those two objects. ParseTriggerLevel joins both halves: it parses the caption,
 * writes the normalised text back, logs the parts and passes the level through the converter the
 * test supplies.
 */
#include "recording/trigger_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using recording::LevelText;
using recording::ParseLevelText;
using recording::TriggerEntry;

// Expected wherever a result exceeds 32 bits: 4294967.30 would be 4294967300 thousandths, 5 above
// this limit.
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

struct LevelRow {
  std::string typed;
  // The text kept after parsing. It is not a canonical number: "007" keeps its zeros and "12." its
  // point.
  std::string normalised;
  uint32_t integerPart;
  // Ranges from 0 to 99; a lone fraction digit counts as tens, so "1.5" gives 50 but "1.05" gives
  // 5.
  uint32_t hundredths;
  // integerPart * 1000 + hundredths * 10, as in 1 * 1000 + 25 * 10 = 1250, capped at kU32Max.
  uint32_t level;
};

void ExpectLevels(const std::vector<LevelRow>& rows) {
  for (const LevelRow& row : rows) {
    LevelText r = ParseLevelText(row.typed);
    EXPECT_EQ(r.text, row.normalised) << row.typed;
    EXPECT_EQ(r.integerPart, row.integerPart) << row.typed;
    EXPECT_EQ(r.hundredths, row.hundredths) << row.typed;
    EXPECT_EQ(r.level, row.level) << row.typed;
  }
}

TEST(ParseLevelText, NormalisesAndConvertsEveryFormOfTheTable) {
  const std::vector<LevelRow> rows = {
      {"12", "12", 12, 0, 12000},
      {"1.5", "1.5", 1, 50, 1500},
      {"1.25", "1.25", 1, 25, 1250},
      {"1.256", "1.25", 1, 25, 1250},  // a third fraction digit is cut off
      {"12.", "12.", 12, 0, 12000},
      {"12..", "12", 12, 0, 12000},  // a second point right after the first removes both
      {"1.5.3", "1.5", 1, 50, 1500},  // a second point after a digit ends the number
      {".5", ".5", 0, 50, 500},
      {"007", "007", 7, 0, 7000},
      {"", "", 0, 0, 0},
      {"0.9", "0.9", 0, 90, 900},
      {"1.05", "1.05", 1, 5, 1050},
      {"1.2x", "1.2", 1, 20, 1200},
      {"a5", "a5", 0, 50, 500},     // any other character stands for the point
      {"12 34", "12 ", 12, 0, 12000},  // a blank ends the text and stays
      {"3\n9", "3\n", 3, 0, 3000},
  };
  ExpectLevels(rows);
}

TEST(ParseLevelText, LevelsTooLargeSaturateInsteadOfWrapping) {
  const std::vector<LevelRow> rows = {
      {"4294967.29", "4294967.29", 4294967, 29, 4294967290u},  // the largest that fits
      {"4294967.3", "4294967.3", 4294967, 30, kU32Max},
      {"4294968", "4294968", 4294968, 0, kU32Max},
      {"4294967296", "4294967296", kU32Max, 0, kU32Max},  // would wrap to 0
      {"99999999999999999999.99", "99999999999999999999.99", kU32Max, 99, kU32Max},
  };
  ExpectLevels(rows);
}

// Both texts hold a double point, which is removed only if the scan sees it whole. The points are
// characters 51 and 52 in the first text, 49 and 50 in the second.
TEST(ParseLevelText, OnlyTheFirstFiftyCharactersAreExamined) {
  const std::string fifty(50, '0');
  // Nothing stops the scan within 50 characters: the text stays as it is.
  EXPECT_EQ(ParseLevelText(fifty + "..5").text, fifty + "..5");
  // The 50th character still counts.
  EXPECT_EQ(ParseLevelText(std::string(48, '0') + "..").text, std::string(48, '0'));
}

class TriggerEntryTest : public ::testing::Test {
 protected:
  // The entry works on these two objects, so they are declared before it and outlive it.
  platform::Control box;
  platform::Memo memo3;
  TriggerEntry entry{box, memo3};
  void SetUp() override { box.caption = "0"; }
};

TEST_F(TriggerEntryTest, KeysBuildTheTextAndTheCaretGoesToItsEnd) {
  struct Row {
    // A key code, not a character: 97 is keypad 1 here, not the letter "a".
    uint16_t key;
    std::string after;
  };
  box.caption.clear();
  // The rows build on each other, so their order matters; a refused key repeats the text of the
  // row before.
  const std::vector<Row> rows = {
      {8, ""},     // Backspace on an empty box
      {97, "1"},   // keypad 1
      {105, "19"},  // keypad 9
      {96, "190"},  // keypad 0
      {190, "190."},
      {53, "190.5"},  // main keyboard 5
      {48, "190.50"},
      {57, "190.509"},
      {110, "190.509"},  // keypad decimal point is not accepted
      {65, "190.509"},   // a letter
      {37, "190.509"},   // a cursor key
      {106, "190.509"},  // keypad *
      {189, "190.509"},  // minus
      {8, "190.50"},
      {8, "190.5"},
  };
  for (const Row& row : rows) {
    std::size_t caret = entry.OneShootDataKeyDown(row.key);
    EXPECT_EQ(box.caption, row.after) << "key " << row.key;
    EXPECT_EQ(caret, box.caption.size()) << "key " << row.key;
  }
}

TEST_F(TriggerEntryTest, EntryHoldsAtMostFiftyCharacters) {
  box.caption.clear();
  for (int i = 0; i < 60; ++i) entry.OneShootDataKeyDown(49);
  EXPECT_EQ(box.caption, std::string(50, '1'));
  EXPECT_EQ(entry.OneShootDataKeyDown(190), 50u);
  EXPECT_EQ(box.caption, std::string(50, '1'));
  // Backspace still works on a full box and frees one place, which the 2 then takes.
  entry.OneShootDataKeyDown(8);
  entry.OneShootDataKeyDown(50);
  EXPECT_EQ(box.caption, std::string(49, '1') + "2");
}

TEST_F(TriggerEntryTest, ClickClearsAndExitLogsTheText) {
  box.caption = "12.5";
  entry.OneShootData1Exit();
  entry.OneShootDataClick();
  EXPECT_EQ(box.caption, "");
  entry.OneShootData1Exit();
  ASSERT_EQ(memo3.size(), 2u);
  EXPECT_EQ(memo3.lines()[0], "12.5");
  EXPECT_EQ(memo3.lines()[1], "");
}

TEST_F(TriggerEntryTest, ParseWritesTheTextBackLogsItsPartsAndConvertsTheUnit) {
  box.caption = "1.256";
  uint64_t passed = 0;
  uint32_t level = entry.ParseTriggerLevel([&](uint64_t milli) {
    passed = milli;
    return milli;  // Psi
  });
  EXPECT_EQ(passed, 1250u);
  EXPECT_EQ(level, 1250u);
  EXPECT_EQ(box.caption, "1.25");
  EXPECT_EQ(std::vector<std::string>(memo3.lines().begin(), memo3.lines().end()),
            (std::vector<std::string>{"-----", "1", "25"}));
}

TEST_F(TriggerEntryTest, LevelInBarIsConvertedToThousandthsOfAPsi) {
  box.caption = "1.5";
  // 1500 * 14.5037738 is about 21755.66, and the cast cuts off the fraction.
  auto barToPsi = [](uint64_t milli) {
    return static_cast<uint64_t>(static_cast<long double>(milli) * static_cast<long double>(14.5037738));
  };
  EXPECT_EQ(entry.ParseTriggerLevel(barToPsi), 21755u);
}

TEST_F(TriggerEntryTest, ConvertedLevelBeyondThirtyTwoBitsSaturates) {
  // 4000000000 thousandths still fit in 32 bits; only the factor 14 takes them past the limit, so
  // the cap must also follow the conversion.
  box.caption = "4000000";
  uint32_t level = entry.ParseTriggerLevel([](uint64_t milli) { return milli * 14; });
  EXPECT_EQ(level, kU32Max);
}

TEST_F(TriggerEntryTest, ClickThenParseGivesLevelZero) {
  entry.OneShootDataClick();
  EXPECT_EQ(entry.ParseTriggerLevel([](uint64_t m) { return m; }), 0u);
  EXPECT_EQ(box.caption, "");
}

}  // namespace
