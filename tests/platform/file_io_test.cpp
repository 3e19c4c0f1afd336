// Writing files through platform/file_io.h: fresh or appending opens, the
// size of what can be cut back, and the cut back itself.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
 protected:
  // The random number keeps test runs that share the temporary folder apart.
  FileIoTest() : dir(fs::temp_directory_path() / ("qor-file-io-" + std::to_string(std::random_device()()))) {
    fs::create_directories(dir);
  }
  ~FileIoTest() override {
    // With an error_code, remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Binary mode keeps "\r\n" as it is on disk on every platform, so the comparisons are byte for
  // byte.
  std::string read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The flush moves the text out of stdio's buffer, so the file itself has grown before its size
  // is asked for.
  void put(std::FILE* f, const std::string& text) {
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fflush(f), 0);
  }
  fs::path dir;
};

TEST_F(FileIoTest, FreshStartsTheFileAgainAndAppendKeepsIt) {
  const std::string path = platform::PathToUtf8(dir / "log.txt");
  struct Step {
    bool fresh;
    std::string text;
    std::string after;
  };
  // The steps share one file and depend on their order: each "after" builds on what the step
  // before left.
  const Step steps[] = {
      {false, "a\r\n", "a\r\n"},  // appending creates a missing file
      {false, "b\r\n", "a\r\nb\r\n"},
      {true, "c\r\n", "c\r\n"},
      {false, "d\r\n", "c\r\nd\r\n"},
  };
  for (const Step& s : steps) {
    std::FILE* f = platform::OpenForWriting(path, s.fresh);
    ASSERT_NE(f, nullptr) << s.text;
    put(f, s.text);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(read("log.txt"), s.after) << (s.fresh ? "fresh " : "append ") << s.text;
  }
}

TEST_F(FileIoTest, AFileThatCannotBeOpenedSetsErrno) {
  // Cleared first, so a value left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(platform::OpenForWriting(platform::PathToUtf8(dir / "missing" / "log.txt"), false), nullptr);
  EXPECT_NE(errno, 0);
}

TEST_F(FileIoTest, AnAppendedTailIsCutBackToTheSizeBeforeIt) {
  const std::string path = platform::PathToUtf8(dir / "log.txt");
  std::FILE* f = platform::OpenForWriting(path, true);
  ASSERT_NE(f, nullptr);
  put(f, "whole line\r\n");
  const long long before = platform::RegularFileSize(f);
  // 10 characters plus "\r\n"; the 9 characters of the unfinished line then make 21.
  EXPECT_EQ(before, 12);
  put(f, "half a li");
  EXPECT_EQ(platform::RegularFileSize(f), 21);
  // Cuts the file while it is still open; the size taken before the tail was written is the point
  // to return to.
  platform::CutBack(f, before);
  EXPECT_EQ(platform::RegularFileSize(f), before);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(read("log.txt"), "whole line\r\n");
  EXPECT_FALSE(platform::IsFifo(path));
}

#ifndef _WIN32
// A device is no file to cut back: its size is unknown (-1).
TEST_F(FileIoTest, ADeviceHasNoSizeToCutBackTo) {
  std::FILE* f = platform::OpenForWriting("/dev/null", false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(platform::RegularFileSize(f), -1);
  EXPECT_FALSE(platform::IsFifo("/dev/null"));
  EXPECT_EQ(std::fclose(f), 0);
}
#endif

}  // namespace
