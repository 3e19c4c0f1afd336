/*
 * Puts one LogFile to work in a temporary folder and compares the bytes on disk, the returned
 * flags and the error text after its calls. A fake clock supplies the date and time, so header
 * lines can be compared as fixed strings. The table of line ends settles what counts as a line,
 * and the load tests build on it to find the language line, the line limit and the bounded read.
 * Failures are produced through the file system itself: a missing folder, a folder in the file's
 * place or withdrawn permissions. The dialog tests hand a chosen name to Button3Click, after which
 * the same object writes to the new file.
 */
#include "recording/log_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using recording::ChooseResult;
using recording::LogFile;
using recording_test::readFile;
using recording_test::TempDir;
using recording_test::writeFile;
namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  // The folder and the clock stand before the log because its initializer uses both; members are
  // built in this order and destroyed in reverse.
  TempDir dir;
  platform::FakeClock clock;  // 2026/12/14 14:03:07
  LogFile log{clock, dir.file("memo.log")};
  // Follows the log's current target. Once a test has switched files, the first one has to be
  // named through dir.file("memo.log").
  std::string name() const { return log.fileName(); }
};

TEST_F(LogFileTest, FirstStartCreatesLanguageAndHeaderLinesWithCrLf) {
  recording::LoadResult r = log.LoadLogFile();
  EXPECT_FALSE(r.existed);
  EXPECT_FALSE(r.read);
  // A missing file counts as rewritten too, and with no file to read the language falls back to 0,
  // which writes "Chinese".
  EXPECT_TRUE(r.rewritten);
  EXPECT_FALSE(r.rewriteFailed);
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(r.language, 0);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(readFile(name()), "Chinese\r\ndate:2026/12/14,time:14:03:07 \r\n");
}

TEST_F(LogFileTest, WritersAppendTheirLinesInOrder) {
  ASSERT_TRUE(log.RewriteLogFile(1));
  // 61,000 ms are one minute and one second, so the second header reads 14:04:08 instead of
  // 14:03:07.
  clock.advance(61'000);
  EXPECT_TRUE(log.AppendHeaderLine());
  EXPECT_TRUE(log.AppendRangeLine(400));
  EXPECT_TRUE(log.AppendValueLine("-12.5 Psi"));
  // An empty value still produces a line of its own, a bare CR LF.
  EXPECT_TRUE(log.AppendValueLine(""));
  EXPECT_TRUE(log.AppendLanguageLine(0));
  EXPECT_TRUE(log.lastError().empty());
  EXPECT_EQ(readFile(name()),
            "English\r\n"
            "date:2026/12/14,time:14:03:07 \r\n"
            "date:2026/12/14,time:14:04:08 \r\n"
            "METER(Bar)= 400 \r\n"
            "-12.5 Psi\r\n"
            "\r\n"
            "Chinese\r\n");
}

TEST_F(LogFileTest, RewriteDiscardsTheOldContent) {
  writeFile(name(), "old line\r\nanother\r\n");
  ASSERT_TRUE(log.RewriteLogFile(0));
  EXPECT_EQ(readFile(name()), "Chinese\r\ndate:2026/12/14,time:14:03:07 \r\n");
}

TEST(SplitLines, LineEndsAreCrLfOrCrLf) {
  struct Row {
    std::string text;
    std::vector<std::string> lines;
  };
  // A line end closes a line and opens none, so "a\n\n" gives two lines, not three. In "a\r\r\nb"
  // the first CR ends "a", and the CR LF pair after it ends an empty line.
  const std::vector<Row> rows = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR are two ends
      {"\r\n", {""}},
      {"a\n\n", {"a", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  for (const Row& row : rows) EXPECT_EQ(recording::SplitLines(row.text), row.lines) << row.text;
}

TEST_F(LogFileTest, LastExactLanguageLineDecides) {
  struct Row {
    std::string content;
    int language;
  };
  // A value line after the language line does not disturb the result: the first row stays at 1
  // although "12 Psi" comes last. Without an exact match the result is 0, as for "ENGLISH" and
  // "English1".
  const std::vector<Row> rows = {
      {"Chinese\r\ndate:x \r\nEnglish\r\n12 Psi\r\n", 1},
      {"English\r\nChinese\r\n", 0},
      {"English\r\nenglish\r\n", 1},   // letter case counts
      {"Chinese\r\n English\r\n", 0},  // a leading blank counts
      {"Chinese\r\nEnglish \r\n", 0},  // a trailing blank counts
      {"ENGLISH\r\nEnglish1\r\n", 0},
      {"12 Psi\r\n", 0},
      {"x\nEnglish", 1},  // LF ends and a last line without an end
      {"English\rfoo", 1},
  };
  for (const Row& row : rows) {
    writeFile(name(), row.content);
    recording::LoadResult r = log.LoadLogFile();
    EXPECT_TRUE(r.existed);
    EXPECT_TRUE(r.read);
    EXPECT_FALSE(r.rewritten);
    EXPECT_EQ(r.language, row.language) << row.content;
    EXPECT_EQ(r.lines, recording::SplitLines(row.content));
    EXPECT_EQ(readFile(name()), row.content) << "file must stay untouched";
  }
}

// Builds n lines for n of at least 1: n - 1 values and then `last`. A value line is 10 characters
// plus CR LF, hence the 12 bytes reserved for each. Writing i + 1 < n avoids the wrap of n - 1 at
// zero.
std::string manyLines(std::size_t n, const std::string& last) {
  std::string s;
  s.reserve(n * 12);
  for (std::size_t i = 0; i + 1 < n; ++i) s += "12.345 Psi\r\n";
  s += last + "\r\n";
  return s;
}

// The limit is inclusive: 100,000 lines are kept, and one more makes the load start the file
// afresh.
TEST_F(LogFileTest, AFileOfExactlyTheLineLimitStaysUnchanged) {
  const std::string content = manyLines(100000, "English");
  writeFile(name(), content);
  recording::LoadResult r = log.LoadLogFile();
  EXPECT_EQ(r.lines.size(), 100000u);
  EXPECT_FALSE(r.rewritten);
  EXPECT_EQ(r.language, 1);
  EXPECT_EQ(readFile(name()), content);
}

TEST_F(LogFileTest, AFileOverTheLineLimitStartsAfreshWithTheLanguageRead) {
  writeFile(name(), manyLines(100001, "English"));
  recording::LoadResult r = log.LoadLogFile();
  EXPECT_EQ(r.lines.size(), 100001u);  // all of them still go to the memo
  EXPECT_EQ(r.lines.back(), "English");
  EXPECT_TRUE(r.rewritten);
  EXPECT_FALSE(r.rewriteFailed);
  // The language is taken from the old content before that is discarded; otherwise the new file
  // would begin with "Chinese".
  EXPECT_EQ(r.language, 1);
  EXPECT_EQ(readFile(name()), "English\r\ndate:2026/12/14,time:14:03:07 \r\n");
}

TEST_F(LogFileTest, ABoundedReadKeepsTheNewestLinesAndStillCountsAndDecides) {
  // The language line stands first; only the newest lines are kept.
  writeFile(name(), "English\r\n" + manyLines(100001, "x"));
  // 1 + 100,001 lines make 100,002, of which three are returned. "English" is not among them, so
  // language and line count have to be worked out while reading, not from r.lines afterwards.
  recording::LoadResult r = log.LoadLogFile(3);
  EXPECT_EQ(r.lineCount, 100002u);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines.back(), "x");
  EXPECT_EQ(r.language, 1);
  EXPECT_TRUE(r.rewritten);
}

TEST_F(LogFileTest, CrLfSplitAcrossReadChunksEndsOneLine) {
  // A CR at the end of one 64 KiB chunk and its LF at the start of the next.
  const std::string first(65535, 'a');
  // The CR lands at offset 65,535, the last byte of the first 65,536, and the LF at offset 65,536.
  // If the CR were forgotten between chunks, the LF would end an extra empty line and give three
  // lines.
  writeFile(name(), first + "\r\nEnglish\r\n");
  recording::LoadResult r = log.LoadLogFile();
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], first);
  EXPECT_EQ(r.language, 1);
}

TEST_F(LogFileTest, AFolderInThePathThatWasRemovedWritesNothingAndReportsIt) {
  fs::create_directory(dir.path() / "sub");
  log.setFileName(dir.file("sub/record.TXT"));
  // fs::remove throws for a folder with content, so this step also relies on setFileName having
  // created no file in it.
  fs::remove(dir.path() / "sub");
  EXPECT_FALSE(log.AppendValueLine("1 Psi"));
  EXPECT_NE(log.lastError().find("sub/record.TXT"), std::string::npos) << log.lastError();
  EXPECT_FALSE(log.AppendHeaderLine());
  EXPECT_FALSE(log.AppendRangeLine(400));
  EXPECT_FALSE(log.AppendLanguageLine(0));
  EXPECT_FALSE(log.RewriteLogFile(0));
  // The writers do not create missing folders on the way to the file.
  EXPECT_FALSE(fs::exists(dir.path() / "sub"));
  // A later write to a good file works again and clears the error.
  log.setFileName(dir.file("ok.txt"));
  EXPECT_TRUE(log.AppendValueLine("1 Psi"));
  EXPECT_TRUE(log.lastError().empty());
  EXPECT_EQ(readFile(dir.file("ok.txt")), "1 Psi\r\n");
}

TEST_F(LogFileTest, AFolderInPlaceOfTheFileWritesNothing) {
  fs::create_directory(name());
  EXPECT_FALSE(log.AppendValueLine("1 Psi"));
  EXPECT_FALSE(log.RewriteLogFile(1));
  EXPECT_TRUE(fs::is_directory(name()));
  EXPECT_TRUE(fs::is_empty(name()));
}

TEST_F(LogFileTest, AReadOnlyFileIsLeftAsItIs) {
  writeFile(name(), "Chinese\r\n");
  // The folder itself stays writable, so a rewrite that went through a temporary file and a rename
  // would succeed here and break the test.
  fs::permissions(name(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (!recording_test::permissionsAreEnforced(name()))
    GTEST_SKIP() << "running with rights that ignore file permissions (root)";
  EXPECT_FALSE(log.AppendValueLine("1 Psi"));
  EXPECT_FALSE(log.RewriteLogFile(1));
  EXPECT_EQ(readFile(name()), "Chinese\r\n");
}

TEST_F(LogFileTest, AnUnwritableMissingFileIsReportedAtStart) {
  log.setFileName(dir.file("gone/memo.log"));
  recording::LoadResult r = log.LoadLogFile();
  EXPECT_FALSE(r.existed);
  // `rewritten` says that a fresh start was attempted and `rewriteFailed` how it ended, so both
  // are true here.
  EXPECT_TRUE(r.rewritten);
  EXPECT_TRUE(r.rewriteFailed);
  EXPECT_EQ(r.language, 0);
}

TEST_F(LogFileTest, AFolderNamedLikeTheLogIsLeftAloneAndReported) {
  fs::create_directory(name());
  writeFile(dir.file("memo.log/inside"), "x");
  recording::LoadResult r = log.LoadLogFile();
  EXPECT_TRUE(r.existed);
  EXPECT_FALSE(r.read);
  EXPECT_FALSE(r.rewritten);
  EXPECT_EQ(r.language, 0);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_NE(r.error.find("memo.log"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("Is a directory"), std::string::npos) << r.error;
  // On Linux a folder can be opened for reading and fails with EISDIR at the first read, so the
  // error must be picked up from reading as well as from opening.
  EXPECT_EQ(r.errorCode, EISDIR);
  EXPECT_TRUE(fs::is_directory(name()));
  EXPECT_EQ(readFile(dir.file("memo.log/inside")), "x");
}

TEST_F(LogFileTest, AnUnreadableFileIsLeftAloneAndReported) {
  writeFile(name(), "English\r\n");
  // Writing stays allowed while reading is not, so a load that answered the failed read with a
  // rewrite would destroy the content.
  fs::permissions(name(), fs::perms::owner_write);
  if (std::FILE* f = std::fopen(name().c_str(), "rb")) {
    std::fclose(f);
    GTEST_SKIP() << "running with rights that ignore file permissions (root)";
  }
  recording::LoadResult r = log.LoadLogFile();
  EXPECT_TRUE(r.existed);
  EXPECT_FALSE(r.read);
  EXPECT_EQ(r.language, 0);
  EXPECT_NE(r.error.find("memo.log"), std::string::npos) << r.error;
  fs::permissions(name(), fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(readFile(name()), "English\r\n");
}

TEST_F(LogFileTest, ProbeFindsEveryKindOfDirectoryEntry) {
  writeFile(dir.file(".hidden"), "");
  fs::create_directory(dir.path() / "folder");
  EXPECT_TRUE(LogFile::ProbeLogFile(dir.file(".hidden")));
  EXPECT_TRUE(LogFile::ProbeLogFile(dir.file("folder")));
#ifndef _WIN32  // no symbolic links for ordinary users there
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  // The link itself is looked at, not its target; a check that followed it would report the name
  // as free.
  EXPECT_TRUE(LogFile::ProbeLogFile(dir.file("dangling")));
#endif
  EXPECT_FALSE(LogFile::ProbeLogFile(dir.file("missing")));
  EXPECT_FALSE(LogFile::ProbeLogFile(""));
}

TEST_F(LogFileTest, SaveDialogAsksForATxtFileWithOverwriteConfirmation) {
  platform::SaveFileOptions o = LogFile::SaveDialogOptions();
  EXPECT_EQ(o.title, "Save File");
  EXPECT_EQ(o.defaultExtension, "TXT");
  EXPECT_TRUE(o.confirmOverwrite);
  EXPECT_TRUE(o.showHidden);
}

TEST_F(LogFileTest, CancelledDialogChangesNothing) {
  writeFile(name(), "Chinese\r\nold\r\n");
  platform::Control edit1;
  edit1.caption = "typed";
  platform::FakeDialogs dialogs;  // nextSave empty: the user cancels
  EXPECT_EQ(log.Button3Click(dialogs.saveFile(LogFile::SaveDialogOptions()), 1, edit1), ChooseResult::Cancelled);
  // An empty name means cancel as well, just like the result of a dialog the user left.
  EXPECT_EQ(log.Button3Click(std::string(), 1, edit1), ChooseResult::Cancelled);
  EXPECT_EQ(log.fileName(), dir.file("memo.log"));
  EXPECT_EQ(edit1.caption, "typed");
  EXPECT_EQ(readFile(name()), "Chinese\r\nold\r\n");
}

TEST_F(LogFileTest, ChosenFileTakesEveryLaterWriteAndStartsAfresh) {
  // A long path: no length limit on the name.
  fs::path deep = dir.path();
  // Six levels of 40 characters plus a separator add 246 characters, which is past the 151 checked
  // below wherever the temporary folder lies.
  for (int i = 0; i < 6; ++i) deep /= std::string(40, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string chosen = (deep / "run one.TXT").string();
  ASSERT_GT(chosen.size(), 151u);
  writeFile(chosen, "previous content\r\n");
  writeFile(name(), "Chinese\r\n");

  platform::Control edit1;
  EXPECT_EQ(log.Button3Click(chosen, 1, edit1), ChooseResult::Rewritten);
  EXPECT_EQ(log.fileName(), chosen);
  EXPECT_EQ(edit1.caption, chosen);
  EXPECT_TRUE(log.AppendValueLine("3 Bar"));
  EXPECT_EQ(readFile(chosen), "English\r\ndate:2026/12/14,time:14:03:07 \r\n3 Bar\r\n");
  // The file used before the choice receives neither the fresh start nor the later line.
  EXPECT_EQ(readFile(dir.file("memo.log")), "Chinese\r\n");
}

TEST_F(LogFileTest, ChosenFileThatCannotBeWrittenIsReported) {
  platform::Control edit1;
  const std::string chosen = dir.file("missing-folder/x.TXT");
  EXPECT_EQ(log.Button3Click(chosen, 0, edit1), ChooseResult::WriteFailed);
  // The new name stays in force and on display although its first write failed; there is no return
  // to memo.log.
  EXPECT_EQ(log.fileName(), chosen);
  EXPECT_EQ(edit1.caption, chosen);
}

}  // namespace
