// Files under Chinese folder and file names, written once per line end, and
// replaced in one step, through the same calls the program uses.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "firmware/firmware_image.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/win32/text.h"
#include "recording/log_file.h"

namespace {

namespace fs = std::filesystem;
using platform::PathFromUtf8;

// Binary mode keeps each CR, so the tests compare the bytes on the disk. A file that cannot be
// opened reads as an empty string and so fails the comparison with the expected text.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder with a Chinese name in the temporary folder.
class ChineseFolder : public ::testing::Test {
 protected:
  ChineseFolder() {
    std::random_device rd;
    // The random number gives each test its own folder. The name is kept as UTF-8, the form the
    // platform calls take, and goes through PathFromUtf8 wherever std::filesystem needs it.
    dir_ = PathToUtf8(fs::temp_directory_path() / PathFromUtf8("壓力記錄 " + std::to_string(rd())));
    fs::create_directories(PathFromUtf8(dir_));
  }
  ~ChineseFolder() override {
    std::error_code ec;
    // The error_code form does not throw, which in a destructor would end the whole test program;
    // a folder that cannot be removed is left behind.
    fs::remove_all(PathFromUtf8(dir_), ec);
  }
  static std::string PathToUtf8(const fs::path& p) { return platform::PathToUtf8(p); }
  // Only joins the text: the name may lead into a subfolder, and nothing is created or checked.
  std::string file(const std::string& name) const { return dir_ + "\\" + name; }
  // Lists folders as well as files, without descending. The order is unspecified, so compare the
  // whole list only when one entry is expected.
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(PathFromUtf8(dir_))) n.push_back(PathToUtf8(e.path().filename()));
    return n;
  }
  std::string dir_;
};

TEST_F(ChineseFolder, OpenFileWritesAndReadsUnderChineseNamesInBinaryMode) {
  const std::string name = file("記錄檔.txt");
  // "w" and "a" without 'b': still no CR is added before the LF.
  for (const char* mode : {"w", "a"}) {
    // "w" has to come first: it starts the file and "a" adds the second line, while the other
    // order would leave one line.
    std::FILE* f = platform::OpenFile(name, mode);
    ASSERT_NE(f, nullptr) << mode;
    // A stream in text mode would turn this into "line\r\r\n".
    std::fputs("line\r\n", f);
    EXPECT_EQ(platform::SyncFile(f), 0);
    std::fclose(f);
  }
  EXPECT_EQ(Read(PathFromUtf8(name)), "line\r\nline\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"記錄檔.txt"}) << "the name on the disk is the one given";

  std::FILE* r = platform::OpenFile(name, "r");
  ASSERT_NE(r, nullptr);
  char buf[32] = {};
  // Two lines of 6 bytes make 12; a text mode read would drop both CRs and give 10.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, r), 12u) << "read back byte for byte";
  std::fclose(r);

  EXPECT_TRUE(platform::IsDirectory(dir_));
  EXPECT_FALSE(platform::IsDirectory(name));
  EXPECT_FALSE(platform::IsDirectory(file("沒有")));
  // Cleared so that the ENOENT below can only come from this call.
  errno = 0;
  EXPECT_EQ(platform::OpenFile(file("沒有\\x.txt"), "w"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ChineseFolder, ReplaceFileReplacesAnExistingFileAndLeavesNothingBehind) {
  const std::string name = file("匯出.csv");
  // Nothing has this name yet, so this call covers creating the file and the next one replacing
  // it.
  ASSERT_EQ(platform::ReplaceFile(name, "old\r\n"), 0);
  ASSERT_EQ(platform::ReplaceFile(name, "sample,time\r\n0,x\r\n"), 0);  // rename alone would refuse this
  EXPECT_EQ(Read(PathFromUtf8(name)), "sample,time\r\n0,x\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"匯出.csv"});

  // Failures keep what was there and leave no temporary file.
  fs::create_directory(PathFromUtf8(file("資料夾")));
  EXPECT_EQ(platform::ReplaceFile(file("資料夾"), "x"), EISDIR);
  EXPECT_EQ(platform::ReplaceFile(file("沒有\\匯出.csv"), "x"), ENOENT);
  // A file held open without sharing cannot be replaced.
  HANDLE held = ::CreateFileW(platform::win32::WideFromUtf8(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Any error code will do here; only the refusal and the untouched content matter.
  EXPECT_NE(platform::ReplaceFile(name, "new"), 0);
  ::CloseHandle(held);
  // Read only after the handle is closed: while it is held without sharing, Read could not open
  // the file either and would return an empty string.
  EXPECT_EQ(Read(PathFromUtf8(name)), "sample,time\r\n0,x\r\n");
  EXPECT_EQ(names().size(), 2u) << "the csv and the folder, no temporary file";
}

TEST_F(ChineseFolder, LogFileUnderAChineseNameEndsLinesWithOneCrLf) {
  platform::FakeClock clock;
  recording::LogFile log(clock, file("紀錄.log"));
  ASSERT_TRUE(log.RewriteLogFile(1)) << log.lastError();
  ASSERT_TRUE(log.AppendValueLine("12.5 Psi")) << log.lastError();
  EXPECT_EQ(Read(PathFromUtf8(log.fileName())), "English\r\ndate:2026/12/14,time:14:03:07 \r\n12.5 Psi\r\n");
  EXPECT_TRUE(recording::LogFile::ProbeLogFile(log.fileName()));

  // A second object on the same name, so the language and the line count must come from the file
  // and not from what the first one remembers.
  recording::LogFile again(clock, log.fileName());
  const recording::LoadResult r = again.LoadLogFile();
  EXPECT_TRUE(r.read);
  EXPECT_EQ(r.language, 1);
  EXPECT_EQ(r.lineCount, 3u);

  // A folder of that name is reported, not read.
  recording::LogFile folder(clock, dir_);
  EXPECT_FALSE(folder.LoadLogFile().read);
}

TEST_F(ChineseFolder, HexFileUnderAChineseNameLoads) {
  const std::string name = file("韌體.hex");
  // The first record sets the upper address half to 0x0800, the second puts four bytes at offset
  // 0x4000, the third ends the file. ImageMin is expected to give the offset 0x4000, not
  // 0x08004000. The temporary stream closes at the end of this statement, so the file is complete
  // before it is loaded.
  std::ofstream(PathFromUtf8(name), std::ios::binary) << ":020000040800F2\r\n:0440000001020304B2\r\n:00000001FF\r\n";
  firmware::FirmwareImage image;
  EXPECT_EQ(image.LoadHexFile(name), firmware::kHexOk);
  EXPECT_EQ(image.ImageMin(), 0x4000u);
  EXPECT_EQ(image.LoadHexFile(file("沒有.hex")), firmware::kHexOpenFailed);
}

TEST(CodePages, ConvertBothWays) {
  using platform::win32::CodePageFromUtf8;
  using platform::win32::Utf8FromCodePage;
  struct Case {
    UINT codePage;
    const char* utf8;
    // Where a digit follows a hex escape the literal is split, or the escape would take the digit
    // in: "\xC8" "2" is two bytes.
    std::string bytes;
  } cases[] = {
      {950, "下午2:03:07", "\xA4U\xA4\xC8" "2:03:07"},  // Big5
      {936, "下午", "\xCF\xC2\xCE\xE7"},                 // GBK
      {1252, "caf\xC3\xA9", "caf\xE9"},
      {950, "plain", "plain"},
  };
  // The code page is passed in each call, so the results do not hang on the system's own one.
  for (const Case& c : cases) {
    EXPECT_EQ(CodePageFromUtf8(c.utf8, c.codePage), c.bytes) << c.utf8;
    EXPECT_EQ(Utf8FromCodePage(c.bytes, c.codePage), c.utf8) << c.utf8;
  }
  // A character the code page lacks becomes its default character.
  EXPECT_EQ(CodePageFromUtf8("\xE0\xB8\x81", 950), "?");  // Thai ko kai
}

}  // namespace
