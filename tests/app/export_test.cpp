// Exporting the last finished run as CSV and the chart as a picture, through
// the window's save dialogs.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/messages.h"
#include "form_fixture.h"
#include "recording/recorder.h"

namespace apptest {
namespace {

class ExportTest : public FormTest {
 protected:
  void SetUp() override {
    create();
    connectGauge();
    form->Button2Click();
    runMs(500);
  }
  // A continuous run of the given gauge lines, 100 ms apart, stopped.
  void recordRun(const std::vector<std::string>& lines) {
    form->Button1Click();
    for (const auto& line : lines) {
      gaugeSends(line + "\r\n");
      runMs(100);
    }
    form->Button1Click();
    runMs(500);
    ASSERT_FALSE(form->runState().recording);
  }
  // The fields of a CSV line (no quoted fields in these runs).
  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
      if (c == ',')
        out.emplace_back();
      else
        out.back() += c;
    }
    return out;
  }
};

TEST_F(ExportTest, CsvHoldsTheFinishedRunsStoredTextsAndTimes) {
  auto& f = *form;
  EXPECT_FALSE(f.runExportable()) << "no run yet";
  f.SaveRunCsvClick();
  EXPECT_TRUE(dialogs.saveRequests.empty()) << "nothing to save: no dialog";

  recordRun({"12.5psi", "-0.0psi", "13.25psi", "1.5bar"});
  ASSERT_TRUE(f.runExportable());
  dialogs.nextSave = (dir.path() / "run.csv").string();
  f.SaveRunCsvClick();
  ASSERT_EQ(dialogs.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs.saveRequests[0].title, app::kSaveRunCsvText(app::Chinese));
  EXPECT_EQ(dialogs.saveRequests[0].defaultExtension, "csv");
  EXPECT_TRUE(dialogs.messages.empty());

  const std::string csv = ReadFile(dir.path() / "run.csv");
  ASSERT_EQ(csv.substr(0, 37), "sample,time,elapsed_s,pressure,unit\r\n");
  const auto lines = ReadLines(dir.path() / "run.csv");
  const int n = f.runState().lastRunSamples;
  ASSERT_EQ(n, 4);
  ASSERT_EQ(lines.size(), 1u + n);
  for (int i = 0; i < n; ++i) {
    const auto fields = Fields(lines[1 + i]);
    ASSERT_EQ(fields.size(), 5u) << lines[1 + i];
    EXPECT_EQ(fields[0], std::to_string(i));
    EXPECT_EQ(fields[3] + " " + fields[4], f.sampleTexts()[i]);
    // Stored 100 ms apart on the fake clock (UTC+8).
    char elapsed[16];
    std::snprintf(elapsed, sizeof elapsed, "%d.%03d", i / 10, (i % 10) * 100);
    EXPECT_EQ(fields[2], elapsed);
    EXPECT_EQ(fields[1].substr(0, 11), "2026-12-14T");
    EXPECT_EQ(fields[1].substr(fields[1].size() - 6), "+08:00");
  }
  EXPECT_EQ(Fields(lines[2])[3], "-0.0");
  EXPECT_EQ(Fields(lines[4])[4], "Psi") << "the display unit, not the gauge's";
}

TEST_F(ExportTest, CancelWritesNothingAndAFailedWriteIsReportedInTheInterfaceLanguage) {
  auto& f = *form;
  recordRun({"1.5psi", "2.5psi"});
  const std::string logBefore = ReadFile(f.logFileName());

  dialogs.nextSave.reset();
  f.SaveRunCsvClick();
  f.SaveChartPngClick([](const std::string&) {
    ADD_FAILURE() << "a cancelled dialog renders nothing";
    return 0;
  });
  EXPECT_TRUE(dialogs.messages.empty());

  // A folder of that name cannot be written as a file.
  std::filesystem::create_directory(dir.path() / "taken");
  dialogs.nextSave = (dir.path() / "taken").string();
  f.SaveRunCsvClick();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], app::FileWriteMessage(*dialogs.nextSave, EISDIR, app::Chinese));

  f.LanguageComboBoxChange(1);
  dialogs.nextSave = (dir.path() / "chart.png").string();
  std::string rendered;
  f.SaveChartPngClick([&](const std::string& path) {
    rendered = path;
    return ENOSPC;
  });
  EXPECT_EQ(rendered, *dialogs.nextSave);
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1], app::FileWriteMessage(*dialogs.nextSave, ENOSPC, app::English));
  EXPECT_EQ(dialogs.saveRequests.back().title, app::kSaveChartPngText(app::English));

  // Nothing else changed: the run is still there, the log only got the language line.
  EXPECT_TRUE(f.runExportable());
  EXPECT_EQ(f.runState().lastRunSamples, 2);
  EXPECT_EQ(ReadFile(f.logFileName()), logBefore + "English\r\n");
}

TEST_F(ExportTest, ARunInProgressCannotBeExported) {
  auto& f = *form;
  recordRun({"1.5psi"});
  f.Button1Click();  // a new run: the finished one is gone
  EXPECT_FALSE(f.runExportable());
  dialogs.nextSave = (dir.path() / "run.csv").string();
  f.SaveRunCsvClick();
  EXPECT_TRUE(dialogs.saveRequests.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "run.csv"));
}

}  // namespace
}  // namespace apptest
