// The log file on Windows is in the system's ANSI code page, as the original
// program's files are; its lines come back to the program as UTF-8. ctest runs
// this with LC_ALL=zh_TW.UTF-8, which makes Wine's ANSI code page Big5 (950).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/win32/locale_clock.h"
#include "recording/log_file.h"

namespace {

namespace fs = std::filesystem;

class TaiwanClock : public platform::FakeClock {
 public:
  std::string longTime(const platform::LocalTime&) override { return "下午2:03:07"; }
};

class LogCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::GetACP(), 950u) << "run with LC_ALL=zh_TW.UTF-8, as ctest does";
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("qor-acp-" + std::to_string(rd()) + ".log");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path path_;
};

TEST_F(LogCodePage, HeaderIsWrittenInBig5AndReadBackAsUtf8) {
  TaiwanClock clock;
  recording::LogFile log(clock, platform::PathToUtf8(path_));
  ASSERT_TRUE(log.RewriteLogFile(0)) << log.lastError();
  ASSERT_TRUE(log.AppendValueLine("12.5 Psi"));
  EXPECT_EQ(bytes(), "Chinese\r\ndate:2026/12/14,time:\xA4U\xA4\xC8" "2:03:07 \r\n12.5 Psi\r\n");

  const recording::LoadResult r = log.LoadLogFile();
  ASSERT_TRUE(r.read);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[1], "date:2026/12/14,time:下午2:03:07 ");
  EXPECT_EQ(r.language, 0);
}

TEST_F(LogCodePage, AFileOfTheOriginalProgramKeepsItsLanguage) {
  // Big5 headers and an English line, as the original writes them.
  std::ofstream(path_, std::ios::binary) << "Chinese\r\ndate:2026/12/14,time:\xA4W\xA4\xC8" "9:04:05 \r\n"
                                             "English\r\n";
  platform::FakeClock clock;
  recording::LogFile log(clock, platform::PathToUtf8(path_));
  const recording::LoadResult r = log.LoadLogFile();
  ASSERT_TRUE(r.read);
  EXPECT_EQ(r.language, 1);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[1], "date:2026/12/14,time:上午9:04:05 ");
}

TEST_F(LogCodePage, TheLocaleClocksHeaderRoundTrips) {
  // Hong Kong's (Big5 too), not the program's own zh-TW: Wine keeps the user's
  // locale settings in the prefix's registry, which test programs running side
  // by side under other locales rewrite.
  platform::Win32LocaleClock clock(L"zh-HK");
  recording::LogFile log(clock, platform::PathToUtf8(path_));
  ASSERT_TRUE(log.RewriteLogFile(0));
  const std::string header = log.HeaderLine();
  const recording::LoadResult r = log.LoadLogFile();
  ASSERT_EQ(r.lines.size(), 2u);
  // The two header lines may lie a second apart; both carry the marker.
  EXPECT_NE(r.lines[1].find("午"), std::string::npos) << r.lines[1];
  EXPECT_NE(header.find("午"), std::string::npos) << header;
  EXPECT_NE(bytes().find("\xA4\xC8"), std::string::npos) << "Big5 on the disk";
}

}  // namespace
