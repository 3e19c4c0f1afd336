// The log file when a write cannot be completed (a full disk, here a file
// size limit that cuts the write short) and when its name is a FIFO.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "recording/log_file.h"
#include "temp_dir.h"

namespace {

using recording::LogFile;
using recording_test::readFile;
using recording_test::TempDir;

// Files of this process may not grow beyond `bytes` while it lives: a write
// across the limit is cut short and the next one fails with EFBIG, as a
// full disk cuts a write short and then fails with ENOSPC.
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

TEST(LogFileFaults, ALineThatDoesNotFitIsCutOffAgainInBothWriteModes) {
  TempDir dir;
  platform::FakeClock clock;
  LogFile log(clock, dir.file("memo.log"));
  ASSERT_TRUE(log.RewriteLogFile(1));
  ASSERT_TRUE(log.AppendValueLine("12.5 Psi"));
  const std::string whole = readFile(log.fileName());
  {
    // Room for a part of the next line only.
    FileSizeLimit limit(whole.size() + 5);
    EXPECT_FALSE(log.AppendValueLine("1234.567 Bar"));
    EXPECT_EQ(log.lastErrno(), EFBIG);
    EXPECT_EQ(readFile(log.fileName()), whole);
    EXPECT_FALSE(log.AppendRangeLine(400));
    EXPECT_EQ(readFile(log.fileName()), whole);
    // Started afresh: the language line fits, the header does not.
    FileSizeLimit tight(12);
    EXPECT_FALSE(log.RewriteLogFile(0));
    EXPECT_EQ(readFile(log.fileName()), "");
  }
  // With room again, the lines follow whole lines.
  EXPECT_TRUE(log.RewriteLogFile(1));
  EXPECT_TRUE(log.AppendValueLine("3 Psi"));
  EXPECT_EQ(readFile(log.fileName()), "English\r\ndate:2026/12/14,time:14:03:07 \r\n3 Psi\r\n");
}

// A FIFO: a writer without a reader fails at once instead of waiting in
// open() for one; with a reader the line goes through.
TEST(LogFileFaults, AFifoWithoutAReaderFailsAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("memo.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  platform::FakeClock clock;
  LogFile log(clock, fifo);
  EXPECT_FALSE(log.AppendValueLine("12.5 Psi"));
  EXPECT_EQ(log.lastErrno(), ENXIO);
  EXPECT_NE(log.lastError().find("no program is reading"), std::string::npos) << log.lastError();

  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(log.AppendValueLine("12.5 Psi")) << log.lastError();
  char buf[64] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 10);
  EXPECT_EQ(std::string(buf), "12.5 Psi\r\n");
  ::close(reader);
}

}  // namespace
