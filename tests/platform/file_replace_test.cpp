// A whole file written so that a failure keeps what was there.
#include "platform/file_replace.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  ReplaceFileTest() : dir(fs::temp_directory_path() / ("qor-replace-" + std::to_string(std::random_device()()))) {
    fs::create_directories(dir);
  }
  ~ReplaceFileTest() override { fs::remove_all(dir); }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }
  fs::path dir;
};

TEST_F(ReplaceFileTest, CreatesAndReplacesWholeFiles) {
  const fs::path f = dir / "run.csv";
  ASSERT_EQ(platform::ReplaceFile(f.string(), "first\r\n"), 0);
  EXPECT_EQ(Read(f), "first\r\n");
  ASSERT_EQ(platform::ReplaceFile(f.string(), std::string(100000, 'x')), 0);
  EXPECT_EQ(Read(f), std::string(100000, 'x'));
  ASSERT_EQ(platform::ReplaceFile(f.string(), ""), 0);
  EXPECT_EQ(Read(f), "");
  EXPECT_EQ(entries(), 1u) << "no temporary file left";
  // A new file is readable by others like any file the user makes.
  const auto perms = fs::status(f).permissions();
  EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
}

TEST_F(ReplaceFileTest, AFailureLeavesWhatWasThere) {
  // A folder of that name: nothing replaces it.
  fs::create_directory(dir / "taken");
  fs::create_directory(dir / "taken" / "inside");
  EXPECT_EQ(platform::ReplaceFile((dir / "taken").string(), "data"), EISDIR);
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  // A missing folder on the way.
  EXPECT_EQ(platform::ReplaceFile((dir / "missing" / "run.csv").string(), "data"), ENOENT);
  EXPECT_EQ(platform::ReplaceFile("", "data"), ENOENT);
  EXPECT_EQ(entries(), 1u) << "no temporary file left";
}

#ifndef _WIN32
TEST_F(ReplaceFileTest, AWriteThatFailsHalfwayKeepsTheOldFile) {
  const fs::path f = dir / "kept.csv";
  ASSERT_EQ(platform::ReplaceFile(f.string(), "old\r\n"), 0);
  // A file size limit makes the write fail part of the way, as a full disk
  // would (also for root).
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int err = platform::ReplaceFile(f.string(), std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(Read(f), "old\r\n");
  EXPECT_EQ(entries(), 1u) << "no temporary file left";
}
#endif

}  // namespace
