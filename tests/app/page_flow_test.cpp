// Start-up, the two pages, the language and the key echo.
#include "form_fixture.h"

namespace apptest {
namespace {

// The fresh directory holds no memo.log, so creation has to write one: the language line first,
// then the start time from the fake clock.
TEST_F(FormTest, FirstStartCreatesLogFileAndComesUpChineseCentred) {
  auto& f = create();
  const auto lines = ReadLines("memo.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Chinese");
  EXPECT_EQ(lines[1], "date:2026/12/14,time:14:03:07 ");
  // ReadLines strips the line ends, so the raw bytes are compared as well to pin the CR LF after
  // both lines.
  EXPECT_EQ(ReadFile("memo.log"), "Chinese\r\ndate:2026/12/14,time:14:03:07 \r\n");
  EXPECT_EQ(f["LanguageComboBox"].caption, "Language");
  EXPECT_EQ(f["Label8"].caption, "QOR 壓力資料紀錄程式");
  EXPECT_EQ(f.window().width, 595);
  EXPECT_EQ(f.window().height, 470);
  // Integer division drops the half pixel: (1920 - 595) / 2 is 662.
  EXPECT_EQ(f.window().left, (1920 - 595) / 2);
  EXPECT_EQ(f.window().top, (1080 - 470) / 2);
  // Stays hidden until the gauge's range line has arrived.
  EXPECT_FALSE(f["Button2"].visible);
  EXPECT_TRUE(f["Panel2"].visible);
  EXPECT_EQ(f["ComPortComboBox"].items.size(), 51u);
  EXPECT_EQ(f["ComPortComboBox"].items[50], "COM50");
  EXPECT_EQ(f["ComPortComboBox"].itemIndex, 0);
  EXPECT_FALSE(f.portOpenFlag());
  EXPECT_EQ(f.fullScalePsi(), 6381);
}

// The log doubles as the store of the language setting. Only a line that matches a language name
// exactly counts, and the last such line wins. In the third case lower case, a leading blank and a
// trailing blank all fail to match, so the form falls back to Chinese.
TEST_F(FormTest, LastLanguageLineOfMemoLogDecides) {
  struct Case {
    std::string content;
    uint8_t language;
    std::string combo;
    std::size_t lines;
  };
  const Case cases[] = {
      {"Chinese\r\nx\r\nEnglish\r\n", 1, "英文(English)", 3},
      {"English\r\nChinese\r\n", 0, "中文(Chinese)", 2},
      {"english\r\n English\r\nEnglish \r\n", 0, "中文(Chinese)", 3},
  };
  for (const auto& c : cases) {
    // Must be written before create, which reads the log while the form starts.
    WriteFile("memo.log", c.content);
    auto& f = create();
    EXPECT_EQ(f.uiLanguage(), c.language) << c.content;
    EXPECT_EQ(f["LanguageComboBox"].caption, c.combo) << c.content;
    EXPECT_EQ(ReadFile("memo.log"), c.content) << "a file that is read is not rewritten";
    EXPECT_EQ(f.memo1().size(), c.lines);
  }
}

TEST_F(FormTest, PickingEnglishAppliesTextsAndPositionsAndPersists) {
  auto& f = create();
  f["LanguageComboBox"].itemIndex = 1;
  f.LanguageComboBoxChange(1);
  EXPECT_EQ(f["Label8"].caption, "QOR Datalogger");
  EXPECT_EQ(f["Label6"].caption, "Turn off KTR18 then turn on again");
  EXPECT_EQ(f["Label6"].left, 81);
  EXPECT_EQ(f["Label10"].top, 145);
  EXPECT_EQ(f["UnitSelComboBox"].top, 230);
  EXPECT_EQ(f["Label12"].top, 262);
  EXPECT_EQ(f["MaxBar1"].left, 427);
  EXPECT_EQ(f["MaxBar1"].top, 262);
  EXPECT_EQ(f["OneShootData1"].left, 1060);
  EXPECT_EQ(f["OneShootData1"].top, 189);
  EXPECT_EQ(f["Button4"].caption, "Start");
  EXPECT_EQ(ReadLines("memo.log").back(), "English");

  // The next start comes up in English.
  form.reset();
  // The reset destroyed the form that f refers to, so only g may be used from here on.
  auto& g = create();
  EXPECT_EQ(g.uiLanguage(), 1);
  EXPECT_EQ(g["LanguageComboBox"].caption, "英文(English)");
  EXPECT_EQ(g["Label9"].caption, "Please connect the data line to the computer");
  EXPECT_EQ(g["AreaSel"].left, 1070);
}

// Start-up and an explicit pick of Chinese do not place AreaSel alike: 184 becomes 189 although
// the language stays the same. The log ended with the date line after start-up, so "Chinese" as
// its last line shows that the pick appended a new one.
TEST_F(FormTest, PickingChineseAgainMovesAreaSelAndLogsAgain) {
  auto& f = create();
  EXPECT_EQ(f["AreaSel"].top, 184);
  f.LanguageComboBoxChange(0);
  EXPECT_EQ(f["AreaSel"].top, 189);
  EXPECT_EQ(f["OneShootData1"].top, 184);
  EXPECT_EQ(ReadLines("memo.log").back(), "Chinese");
  // No selection at all counts as English.
  f.LanguageComboBoxChange(-1);
  EXPECT_EQ(f.uiLanguage(), 1);
}

// A language change puts the waiting text back even with the gauge connected. The next range line
// alone brings the connected text back; the bridge need not appear again.
TEST_F(FormTest, LanguageSwitchAfterRangeLineShowsTheWaitingTextAgain) {
  auto& f = create();
  connectGauge();
  EXPECT_EQ(f["Label10"].caption, "已連線 ...");
  f.LanguageComboBoxChange(1);
  EXPECT_EQ(f["Label10"].caption, "Wating for Connection .......");
  gaugeSends(" 400METER\r\n");
  runMs(20);
  EXPECT_EQ(f["Label10"].caption, "Connecting ...");
}

TEST_F(FormTest, PagesSwitchSizesAndCentring) {
  auto& f = create();
  f.Button2Click();
  EXPECT_EQ(f.window().width, 1220);
  EXPECT_EQ(f.window().height, 764);
  EXPECT_EQ(f.window().left, (1920 - 1220) / 2);
  EXPECT_EQ(f.window().top, (1080 - 764) / 2);
  EXPECT_FALSE(f["Panel2"].visible);
  EXPECT_TRUE(f["ImgBase"].visible);
  EXPECT_TRUE(f["TabbedNotebook1"].visible);
  EXPECT_EQ(f["LabelRec"].caption, "...");

  f.window().left = 100;  // the user moved the window
  f.window().top = 50;
  f.ButtonMainClick();
  // Coming back gives 575, not the 595 of start-up, so the two widths must not be merged into one
  // constant.
  EXPECT_EQ(f.window().width, 575);
  EXPECT_EQ(f.window().height, 470);
  EXPECT_EQ(f.window().left, 100) << "going back keeps the top-left corner";
  EXPECT_EQ(f.window().top, 50);
  EXPECT_TRUE(f["Panel2"].visible);
  EXPECT_TRUE(f["Button2"].visible);
  EXPECT_FALSE(f["ImgBase"].visible);

  f.Button2Click();
  EXPECT_EQ(f.window().left, (1920 - 1220) / 2) << "entering the main page centres again";
}

// The page is switched and resized before the bad period is noticed, and the centring is skipped.
// The left edge therefore keeps its start-up value of 662 instead of moving to (1920 - 1220) / 2 =
// 350.
TEST_F(FormTest, EnteringMainPageWithBadRecordPeriodShowsErrorAndDoesNotCentre) {
  auto& f = create();
  f["AreaSel"].caption = "abc";
  f.Button2Click();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_NE(dialogs.messages[0].find("abc"), std::string::npos);
  EXPECT_EQ(f.window().width, 1220);
  EXPECT_EQ(f.window().left, (1920 - 595) / 2) << "not centred again";
  EXPECT_FALSE(f["Panel2"].visible);
}

TEST_F(FormTest, KeyEchoWritesSignedCodeAndCharacter) {
  auto& f = create();
  // As a signed char, 200 is 200 - 256 = -56, which is the code the memo shows; the second line
  // holds the raw byte.
  f.Button4KeyPress(static_cast<char>(200));
  ASSERT_EQ(f.memo3().size(), 2u);
  EXPECT_EQ(f.memo3().lines()[0], "-56");
  EXPECT_EQ(f.memo3().lines()[1], std::string(1, static_cast<char>(200)));
  // A zero character adds its code but no line for the character, so the memo grows from 2 lines
  // to 3.
  f.Button4KeyPress('\0');
  EXPECT_EQ(f.memo3().size(), 3u);
  EXPECT_EQ(f.memo3().last(), "0");
}

TEST_F(FormTest, ExitRequestsClose) {
  auto& f = create();
  EXPECT_FALSE(f.window().closeRequested);
  f.ButtonEXITExit();
  EXPECT_TRUE(f.window().closeRequested);
}

// The unit can be picked before the range is known: the unit labels change at once, the range
// captions wait for the range line.
TEST_F(FormTest, UnitChoiceBeforeRangeLineLeavesRangeEmpty) {
  auto& f = create();
  f.UNITselChange(3);
  // The unit index is one above the list position passed in, here 3 + 1.
  EXPECT_EQ(f.unitIndex(), 4);
  EXPECT_EQ(f["LabelUnit"].caption, "Mpa");
  EXPECT_EQ(f["LabelUnit1"].caption, "Mpa");
  EXPECT_EQ(f["MaxBar1"].caption, "");
  connectGauge();
  EXPECT_EQ(f["MaxBar1"].caption, "40.0 Mpa");
  EXPECT_EQ(f["MaxBar2"].caption, "40.0 Mpa");
  EXPECT_TRUE(f["Button2"].visible);
  f.UNITselChange(2);
  // The known range is converted at once, without another line from the gauge: 40.0 Mpa is about
  // 407.88 Kg/cm2.
  EXPECT_EQ(f["MaxBar1"].caption, "407.88 Kg/cm2");
}

TEST_F(FormTest, MemosKeepTheNewestLines) {
  auto& f = create();
  // Each zero character adds one line, so this goes 5 lines past the limit of 20000.
  for (int i = 0; i < 20005; ++i) f.Button4KeyPress('\0');
  EXPECT_EQ(f.memo3().size(), 20000u);
}

}  // namespace
}  // namespace apptest
