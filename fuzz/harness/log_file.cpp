// The start-up read of the log file under fuzzing: the input becomes memo.log
// in a temporary folder; the line count, the lines kept (all, or the newest
// few), the language and whether the file was started afresh must follow the
// documented rules, and a file of at most 100000 lines must be left exactly
// as it was.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "harnesses.h"
#include "platform/clock.h"
#include "recording/log_file.h"
#include "schedule.h"
#include "temp_dir.h"

namespace qor::fuzz {
namespace {

// A line ends at CR, LF or the pair CR LF; a last line without an end counts.
std::vector<std::string> ModelLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool open = false;  // characters since the last line end
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) lines.push_back(current);
  return lines;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<cannot open>";
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

int FuzzLogFile(const uint8_t* data, std::size_t size) {
  Schedule schedule(data, size);
  std::string content(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> expected;
  if (schedule.oneIn(1024)) {
    // Line feeds up to 99999, 100000 or 100001 lines: either side of the limit.
    // Such a run costs as much as a few hundred short ones, hence so seldom;
    // the seeds padded_to_*_lines.log take each of the three ways.
    content += '\n';
    expected = ModelLines(content);
    const std::size_t want = recording::LogFile::kMaxLines - 1 + schedule.below(3);
    if (expected.size() < want) {
      content.append(want - expected.size(), '\n');
      expected.resize(want);  // each added line feed ends one empty line
    }
  } else {
    expected = ModelLines(content);
  }
  int language = 0;
  for (const std::string& line : expected) {
    if (line == "Chinese") language = 0;
    if (line == "English") language = 1;
  }
  // Mostly every line back; now and then only the newest few (the memo's view).
  const std::size_t keep =
      schedule.oneIn(4) ? schedule.below(static_cast<uint32_t>(expected.size()) + 2) : SIZE_MAX;
  const std::size_t kept = std::min(keep, expected.size());

  const std::string path = TempDir::Get().write("memo.log", content.data(), content.size());
  QOR_FUZZ_CHECK(!path.empty(), "cannot write memo.log in " + TempDir::Get().path());

  platform::FakeClock clock;
  recording::LogFile log(clock, path);
  const recording::LoadResult r = log.LoadLogFile(keep);
  const std::string where = " for a file of " + std::to_string(content.size()) + " bytes, " +
                            std::to_string(expected.size()) + " lines, keeping " +
                            (keep == SIZE_MAX ? std::string("all") : std::to_string(keep));

  QOR_FUZZ_CHECK(r.existed && r.read && r.error.empty(), "the file was not read: " + Quote(r.error) + where);
  QOR_FUZZ_CHECK(r.language == 0 || r.language == 1, "language " + std::to_string(r.language) + where);
  QOR_FUZZ_CHECK(r.language == language, "language " + std::to_string(r.language) + where);
  QOR_FUZZ_CHECK(r.lineCount == expected.size(), std::to_string(r.lineCount) + " lines counted" + where);
  QOR_FUZZ_CHECK(r.lines.size() == kept, std::to_string(r.lines.size()) + " lines kept" + where);
  const std::size_t first = expected.size() - kept;  // the newest lines come back
  for (std::size_t i = 0; i < kept; ++i)
    QOR_FUZZ_CHECK(r.lines[i] == expected[first + i], "line " + std::to_string(first + i) + " is " +
                                                          Quote(r.lines[i]) + ", expected " +
                                                          Quote(expected[first + i]) + where);
  QOR_FUZZ_CHECK(recording::SplitLines(content) == expected, "SplitLines disagrees with the model" + where);

  const std::string after = ReadAll(path);
  if (expected.size() > recording::LogFile::kMaxLines) {
    const std::string fresh =
        recording::LogFile::LanguageLine(language) + "\r\n" + log.HeaderLine() + "\r\n";
    QOR_FUZZ_CHECK(r.rewritten && !r.rewriteFailed && after == fresh,
                   "a long file was not started afresh: " + Quote(after.substr(0, 200)) + where);
  } else {
    QOR_FUZZ_CHECK(!r.rewritten && after == content, "the file was changed" + where);
  }
  return 0;
}

}  // namespace qor::fuzz
