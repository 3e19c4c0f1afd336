// qor-record's CSV output under faults: a write cut short, a FIFO without a
// reader, an output given up before the start; which two outputs count as one
// file; and the status line on a terminal.
#include "tools/recorder/outputs.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "tests/recording/temp_dir.h"
#include "tools/console_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/text.h"
#endif

namespace {

namespace fs = std::filesystem;
using recorder::CsvOutput;
using recording_test::TempDir;

// By UTF-8 path, as the program names its files.
std::string ReadFile(const std::string& name) {
  std::FILE* f = platform::OpenFile(name, "rb");
  if (!f) return "(missing)";
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

void WriteFile(const std::string& name, const std::string& content) {
  std::FILE* f = platform::OpenFile(name, "wb");
  ASSERT_NE(f, nullptr) << name;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

bool Exists(const std::string& name) { return fs::exists(platform::PathFromUtf8(name)); }

// What a terminal shows on its last line after `bytes`: CR goes back to the
// start, ESC [ K erases to the end of the line, other bytes overwrite.
std::string VisibleLine(const std::string& bytes) {
  std::string line;
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      col = 0;
    } else if (bytes[i] == '\n') {
      line.clear();
      col = 0;
    } else if (bytes.compare(i, 3, "\033[K") == 0) {
      line.resize(col);
      i += 2;
    } else {
      if (line.size() <= col) line.resize(col + 1, ' ');
      line[col++] = bytes[i];
    }
  }
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

#ifndef _WIN32
// Files of this process may not grow beyond `bytes` while it lives: a write
// across the limit is cut short and the next one fails, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

#endif

const std::string kHeader = "sample,time,elapsed_s,pressure,unit\r\n";
const std::string kRow0 = "0,2026-12-14T14:03:07.250+08:00,0.000,12.5,Psi\r\n";
const std::string kRow1 = "1,2026-12-14T14:03:08.250+08:00,1.000,2158.6,Psi\r\n";

#ifndef _WIN32

TEST(CsvOutput, ARowThatDoesNotFitIsCutOffAgain) {
  TempDir dir;
  const std::string path = dir.file("out.csv");
  CsvOutput csv;
  std::string error;
  ASSERT_TRUE(csv.open(path, false, &error)) << error;
  ASSERT_TRUE(csv.truncate(&error) && csv.write(kHeader, &error) && csv.write(kRow0, &error)) << error;
  {
    FileSizeLimit limit(kHeader.size() + kRow0.size() + 20);
    EXPECT_FALSE(csv.write(kRow1, &error));
    EXPECT_EQ(error, "cannot write " + path + ": File too large");
    EXPECT_EQ(ReadFile(path), kHeader + kRow0);
  }
  // The next row goes where the cut one began.
  EXPECT_TRUE(csv.write(kRow1, &error)) << error;
  EXPECT_EQ(ReadFile(path), kHeader + kRow0 + kRow1);
}

#endif

TEST(CsvOutput, OpeningLeavesTheContentUntilTruncateAndDiscardRemovesOnlyWhatItCreated) {
  TempDir dir;
  const std::string old = dir.file("old.csv"), fresh = dir.file("fresh.csv");
  WriteFile(old, "rows of an earlier run\r\n");
  std::string error;
  {
    CsvOutput csv;
    ASSERT_TRUE(csv.open(old, false, &error)) << error;
    EXPECT_EQ(ReadFile(old), "rows of an earlier run\r\n");
    csv.discard();
    EXPECT_EQ(ReadFile(old), "rows of an earlier run\r\n");
  }
  {
    CsvOutput csv;
    ASSERT_TRUE(csv.open(fresh, false, &error)) << error;
    EXPECT_TRUE(Exists(fresh));
    csv.discard();
    EXPECT_FALSE(Exists(fresh));
  }
#ifndef _WIN32
  {
    // A link to a file not there yet creates the file, as any writer does.
    const std::string link = dir.file("link.csv"), target = dir.file("target.csv");
    fs::create_symlink(target, link);
    CsvOutput csv;
    ASSERT_TRUE(csv.open(link, false, &error)) << error;
    EXPECT_TRUE(fs::exists(target));
  }
#endif
  CsvOutput csv;
  ASSERT_TRUE(csv.open(old, false, &error)) << error;
  ASSERT_TRUE(csv.truncate(&error) && csv.write(kHeader, &error)) << error;
  EXPECT_EQ(ReadFile(old), kHeader);
}

#ifndef _WIN32
TEST(CsvOutput, AFifoWithoutAReaderAndAClosedStandardOutputAreErrors) {
  TempDir dir;
  const std::string fifo = dir.file("rows.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  CsvOutput toFifo;
  EXPECT_FALSE(toFifo.open(fifo, false, &error));
  EXPECT_EQ(error, "cannot write " + fifo + ": no program is reading this FIFO");
  CsvOutput toStdout;
  EXPECT_FALSE(toStdout.open("-", true, &error));
  EXPECT_NE(error.find("cannot write standard output: Bad file descriptor"), std::string::npos) << error;
  // A FIFO, a device: nothing to force to a disk, and nothing to wait for.
  EXPECT_TRUE(recorder::SyncFile(fifo));
  EXPECT_TRUE(recorder::SyncFile("/dev/null"));
}

#endif

// Rows reach the disk as they are: a CR LF once, also on Windows, and in a
// folder with a Chinese name.
TEST(CsvOutput, RowsGoOutByteForByteInAChineseFolder) {
  TempDir dir;
  const std::string folder = platform::PathToUtf8(dir.path() / platform::PathFromUtf8("壓力記錄"));
  fs::create_directory(platform::PathFromUtf8(folder));
  const std::string path = folder + "/" + "記錄.csv";
  CsvOutput csv;
  std::string error;
  ASSERT_TRUE(csv.open(path, false, &error)) << error;
  ASSERT_TRUE(csv.truncate(&error) && csv.write(kHeader, &error) && csv.sync(&error) && csv.write(kRow0, &error) &&
              csv.sync(&error))
      << error;
  EXPECT_EQ(ReadFile(path), kHeader + kRow0);
  EXPECT_TRUE(recorder::SyncFile(path));
#ifdef _WIN32
  CsvOutput closedStdout;
  EXPECT_FALSE(closedStdout.open("-", true, &error));
  EXPECT_NE(error.find("cannot write standard output: Bad file descriptor"), std::string::npos) << error;
#endif
}

#ifdef _WIN32
// A message with Chinese text and a Chinese path reads right on a console of
// the Traditional Chinese code page (950): written as UTF-16, not as UTF-8
// bytes the console would take for Big5. The console is this test's own
// (it needs a display under Wine).
TEST(ConsoleText, ChineseReadsRightOnAConsoleOfAnyCodePage) {
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console to be had here (error " << GetLastError() << ")";
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!GetConsoleScreenBufferInfo(console, &screen)) {
    FreeConsole();
    GTEST_SKIP() << "the console has no screen to read back here (Wine without a display)";
  }
  std::FILE* f = _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(console), 0), "wb");
  ASSERT_NE(f, nullptr);
  for (UINT codePage : {950u, 437u, 65001u}) {
    SCOPED_TRACE(codePage);
    SetConsoleOutputCP(codePage);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
    const std::string text = "qor-flash: (無效的 FW 檔案,無法進行更新!!) Z:\\壓力記錄\\fw.hex";
    tools::Printf(f, "%s\n", text.c_str());
    std::wstring shown(80, L' ');
    DWORD n = 0;
    COORD at = info.dwCursorPosition;
    at.X = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()), at, &n));
    shown.resize(n);
    const std::wstring wide = platform::win32::WideFromUtf8(text);
    EXPECT_EQ(shown.substr(0, wide.size()), wide) << platform::win32::Utf8FromWide(shown);
  }
  std::fclose(f);
  FreeConsole();
}

// \\?\ and \\.\ before a file's path name the file on its disk, which is
// forced to the disk like any other (a missing one is an error); a device or
// a pipe behind them is never opened for it.
TEST(SyncFile, ExtendedAndDevicePathsOfFilesAreSyncedDevicesAndPipesAreNot) {
  TempDir dir;
  const std::string file = dir.file("log.txt");
  WriteFile(file, "x");
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {file, true},
      {"\\\\?\\" + file, true},
      {"\\\\.\\" + file, true},
      {dir.file("missing.txt"), false},
      {"\\\\?\\" + dir.file("missing.txt"), false},
      {"\\\\.\\" + dir.file("missing.txt"), false},
      {"\\\\.\\NUL", true},
      {"\\\\.\\pipe\\qor-no-such-pipe", true},
  };
  for (const Case& c : cases) EXPECT_EQ(recorder::SyncFile(c.path), c.ok) << c.path;
}
#endif

// One file by any name (on Windows in any letter case too), but a device may
// be both outputs.
TEST(SameOutput, OneFileByAnyNameButDevicesMayBeShared) {
  TempDir dir;
  const std::string a = dir.file("a.csv"), b = dir.file("b.csv");
  WriteFile(a, "x");
  WriteFile(b, "y");
  fs::create_directory(dir.file("sub"));
  fs::create_hard_link(a, dir.file("hard.csv"));
#ifdef _WIN32
  const std::string device = "NUL", up = "\\..\\";
#else
  const std::string device = "/dev/null", up = "/../";
  fs::create_symlink(a, dir.file("soft.csv"));
#endif
  struct Case {
    std::string csv, log;
    bool same;
  } cases[] = {
      {a, a, true},
      {a, dir.file("hard.csv"), true},
      {a, dir.file("sub" + up + "a.csv"), true},
      {dir.file("new.csv"), dir.file("sub" + up + "new.csv"), true},  // neither exists yet
      {a, b, false},
      {a, dir.file("new.csv"), false},
      {dir.file("new.csv"), dir.file("new.log"), false},
      {device, device, false},
#ifdef _WIN32
      {a, dir.file("A.CSV"), true},
      {dir.file("new.csv"), dir.file("sub" + up + "NEW.csv"), true},
#else
      {a, dir.file("soft.csv"), true},
      {a, dir.file("A.CSV"), false},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(recorder::SameOutput(c.csv, c.log), c.same) << c.csv << " / " << c.log;
}

// A shorter line leaves nothing of a longer one behind, and no line is wider
// than the terminal (80 columns where it cannot tell): with the erasing
// escape where the terminal takes it, with blanks where it does not (a
// console of Windows before Windows 10, and a file here on Windows).
TEST(StatusLine, ALineOverwritesTheLastOneWhole) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  recorder::StatusLine status(f, true);
  auto shown = [&] {
    std::fflush(f);
    std::rewind(f);
    std::string bytes;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fseek(f, 0, SEEK_END);
    return VisibleLine(bytes);
  };
  status.show("12.5 Psi | 3 samples | 00:00:03 | waiting for trigger >= 100 Psi");
  status.show("12.5 Psi | 4 samples");
  EXPECT_EQ(shown(), "12.5 Psi | 4 samples");
  status.show(std::string(200, '#'));
  EXPECT_EQ(shown(), std::string(79, '#'));
  status.clear();
  EXPECT_EQ(shown(), "");
  status.show("--");
  status.finish();
  std::fclose(f);
}

}  // namespace
