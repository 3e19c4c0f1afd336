// qor-record's CSV output under faults: a write cut short, a FIFO without a
// reader, an output given up before the start; and which two outputs count
// as one file.
#include "tools/recorder/outputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using recorder::CsvOutput;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qor_outputs_XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& name, const std::string& content) { std::ofstream(name, std::ios::binary) << content; }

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

const std::string kHeader = "sample,time,elapsed_s,pressure,unit\r\n";
const std::string kRow0 = "0,2026-12-14T14:03:07.250+08:00,0.000,12.5,Psi\r\n";
const std::string kRow1 = "1,2026-12-14T14:03:08.250+08:00,1.000,2158.6,Psi\r\n";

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
    EXPECT_TRUE(fs::exists(fresh));
    csv.discard();
    EXPECT_FALSE(fs::exists(fresh));
  }
  {
    // A link to a file not there yet creates the file, as any writer does.
    const std::string link = dir.file("link.csv"), target = dir.file("target.csv");
    fs::create_symlink(target, link);
    CsvOutput csv;
    ASSERT_TRUE(csv.open(link, false, &error)) << error;
    EXPECT_TRUE(fs::exists(target));
  }
  CsvOutput csv;
  ASSERT_TRUE(csv.open(old, false, &error)) << error;
  ASSERT_TRUE(csv.truncate(&error) && csv.write(kHeader, &error)) << error;
  EXPECT_EQ(ReadFile(old), kHeader);
}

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

TEST(SameOutput, OneFileByAnyNameButDevicesMayBeShared) {
  TempDir dir;
  const std::string a = dir.file("a.csv"), b = dir.file("b.csv");
  WriteFile(a, "x");
  WriteFile(b, "y");
  fs::create_directory(dir.file("sub"));
  fs::create_hard_link(a, dir.file("hard.csv"));
  fs::create_symlink(a, dir.file("soft.csv"));
  struct Case {
    std::string csv, log;
    bool same;
  } cases[] = {
      {a, a, true},
      {a, dir.file("hard.csv"), true},
      {a, dir.file("soft.csv"), true},
      {a, dir.file("sub/../a.csv"), true},
      {dir.file("new.csv"), dir.file("sub/../new.csv"), true},  // neither exists yet
      {a, b, false},
      {a, dir.file("new.csv"), false},
      {dir.file("new.csv"), dir.file("new.log"), false},
      {"/dev/null", "/dev/null", false},
  };
  for (const Case& c : cases) EXPECT_EQ(recorder::SameOutput(c.csv, c.log), c.same) << c.csv << " / " << c.log;
}

}  // namespace
