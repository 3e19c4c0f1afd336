// A record file the window cannot write: said at start, the lines of the runs
// held and their count shown after a run, and a close that asks what becomes
// of them.
#include <filesystem>

#include "app/core/messages.h"
#include "form_fixture.h"
#include "recording/recorder.h"

namespace apptest {
namespace {

// memo.log is a name for a file every user may read and none may open for
// writing, not even the superuser: a read-only attribute of the kernel's.
constexpr char kReadOnlyFile[] = "/sys/devices/system/cpu/online";

class HeldLinesTest : public FormTest {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "a Linux kernel's file; the Windows window shares this logic";
#endif
    if (!std::filesystem::exists(kReadOnlyFile)) GTEST_SKIP() << kReadOnlyFile << " is not there to read";
  }
  void startWithUnwritableLog() {
    std::filesystem::create_symlink(kReadOnlyFile, "memo.log");
    create();
    connectGauge();
    form->Button2Click();
    runMs(500);
  }
  // A run of n readings, stopped.
  void run(int n) {
    form->Button1Click();
    for (int i = 0; i < n; ++i) {
      gaugeSends(std::to_string(10 + i) + ".5psi\r\n");
      runMs(100);
    }
    form->Button1Click();
    runMs(1000);
    ASSERT_FALSE(form->runState().recording);
  }
};

TEST_F(HeldLinesTest, AnUnwritableLogIsSaidAtStartAndItsHeldLinesAfterARun) {
  startWithUnwritableLog();
  ASSERT_FALSE(dialogs.messages.empty());
  EXPECT_EQ(dialogs.messages.front(), app::LogNotWritableMessage("memo.log", EACCES, app::Chinese));
  run(3);
  // A header and three values wait; the status says so after the run too.
  EXPECT_EQ((*form)["LabelRec"].caption, "無法寫入：保留 4 行");
  // Back to the start page and in again: still said.
  form->ButtonMainClick();
  form->Button2Click();
  runMs(500);
  EXPECT_EQ((*form)["LabelRec"].caption, "無法寫入：保留 4 行");
}

TEST_F(HeldLinesTest, ClosingWithHeldLinesAsksWhatBecomesOfThem) {
  struct Case {
    const char* name;
    std::vector<platform::Answer> answers;
    std::optional<std::string> saveAs;  // the save dialog's answer
    bool closes;
    bool savedElsewhere;
  };
  using A = platform::Answer;
  const Case cases[] = {
      {"stay", {A::Cancel}, std::nullopt, false, false},
      {"close without them", {A::No}, std::nullopt, true, false},
      {"save them elsewhere", {A::Yes}, "elsewhere.log", true, true},
      {"save, dialog cancelled, then stay", {A::Yes, A::Cancel}, std::nullopt, false, false},
      {"save to a file that cannot be written either, then stay", {A::Yes, A::Cancel}, "nofolder/x.log", false, false},
  };
  startWithUnwritableLog();
  run(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t held = form->runState().lastRunSamples + 1u;
    ASSERT_EQ(held, 3u) << "a header and two values";
    dialogs.questions.clear();
    dialogs.messages.clear();
    dialogs.answers = c.answers;
    dialogs.nextSave = c.saveAs;
    EXPECT_EQ(form->CloseQuery(), c.closes);
    ASSERT_GE(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0], app::HeldLinesQuestion("memo.log", 3, 0, app::Chinese));
    EXPECT_EQ(dialogs.questions.size(), c.answers.size()) << "asked again after a save that did not happen";
    if (c.saveAs && !c.closes) {
      ASSERT_EQ(dialogs.messages.size(), 1u);
      EXPECT_NE(dialogs.messages[0].find("nofolder/x.log"), std::string::npos);
    }
    if (c.savedElsewhere) {
      const auto lines = ReadLines(*c.saveAs);
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0].rfind("date:", 0), 0u);
      EXPECT_EQ(lines[1], "10.5 Psi");
      EXPECT_EQ(lines[2], "11.5 Psi");
    }
    if (c.closes) {
      EXPECT_EQ((*form)["LabelRec"].caption, "...") << "nothing is held any more";
      // The next close asks nothing; the next run holds its lines again.
      dialogs.questions.clear();
      EXPECT_TRUE(form->CloseQuery());
      EXPECT_TRUE(dialogs.questions.empty());
      run(2);
    }
  }
  EXPECT_NE(app::HeldLinesQuestion("memo.log", 3, 0, app::Chinese),
            app::HeldLinesQuestion("memo.log", 3, 0, app::English));
}

}  // namespace
}  // namespace apptest
