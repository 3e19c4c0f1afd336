/*
 * Writes the text record file and reads it back at start-up. The Append and Rewrite methods build
 * complete lines and pass them to write(), which opens, writes, flushes and closes the file in one
 * call and leaves the outcome in lastError_ and lastErrno_. LoadLogFile streams an existing file
 * through readLines, picking up the language and the newest lines, and starts the file afresh when
 * it is missing or too long. Button3Click switches later writes to another file name.
 */
#include "recording/log_file.h"

#include <deque>
#include <functional>
#include <iterator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/file_io.h"

namespace recording {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string withLineEnd(std::string_view line) {
  std::string s;
  s.reserve(line.size() + kLineEnd.size());
  s.append(line);
  s.append(kLineEnd);
  return s;
}

// An errno of 0 means the failing call left no reason, and strerror would then describe a success.
std::string describeErrno(int err) { return err != 0 ? std::strerror(err) : "unknown error"; }

// Reads a file line by line (a line ends at CR, LF or CR LF; a last line
// without an end counts) and hands every line to take. Memory stays bounded by
// the longest line, whatever the size of the file.
bool readLines(const std::string& name, const std::function<void(std::string&&)>& take, int& reason) {
  // On some platforms a folder can be opened for reading and fails only at the first read, so it
  // is turned away here with a definite reason.
  if (platform::IsDirectory(name)) {
    reason = EISDIR;
    return false;
  }
  errno = 0;
  std::FILE* f = platform::OpenFile(name, "rb");
  if (!f) {
    reason = errno;
    return false;
  }
  std::string line;
  // Kept outside the read loop, so that a CR at the end of one buffer and its LF at the start of
  // the next still count as one line end.
  bool afterCr = false;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = buf[i];
      // The CR has already ended the line; treating this LF as another end would add an empty line
      // after every CR LF.
      if (c == '\n' && afterCr) {
        afterCr = false;
        continue;
      }
      afterCr = c == '\r';
      if (c == '\r' || c == '\n') {
        take(platform::FromLogText(line));
        line.clear();
      } else {
        line.push_back(c);
      }
    }
  }
  if (!line.empty()) take(platform::FromLogText(line));
  const bool failed = std::ferror(f) != 0;
  // Taken before fclose, which may change errno.
  const int err = errno;
  (void)std::fclose(f);  // only read: a failed close loses nothing
  if (failed) {
    reason = err;
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t breaks = 0;
  // An upper limit used only to reserve room: a CR LF counts twice here but ends one line below.
  for (char c : text)
    if (c == '\n' || c == '\r') ++breaks;
  lines.reserve(breaks + 1);
  std::size_t start = 0, i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    ++i;
    if (c == '\r' && i < n && text[i] == '\n') ++i;
    start = i;
  }
  // Text after the last line end is a line of its own, while a final line end adds none: "a\r\nb"
  // gives two lines, "a\r\n" one and an empty text none.
  if (start < n) lines.emplace_back(text.substr(start));
  return lines;
}

LogFile::LogFile(platform::Clock& clock, std::string fileName) : clock_(clock), fileName_(std::move(fileName)) {}

// Only the first letter of mode matters: 'w' starts the file afresh, anything else appends. Empty
// data still opens, flushes and closes the file, which is how CheckAppendable tests it.
bool LogFile::write(const char* mode, std::string_view data) {
  errno = 0;
  const bool fresh = mode[0] == 'w';
  std::FILE* f = platform::OpenForWriting(fileName_, fresh);
  if (!f) {
    lastErrno_ = errno;
    lastError_ = "Cannot open \"" + fileName_ + "\" for writing: " +
                 (lastErrno_ == ENXIO && platform::IsFifo(fileName_) ? std::string("no program is reading this FIFO")
                                                                     : describeErrno(lastErrno_));
    return false;
  }
  // A write that fails part-way (a full disk) is cut off again, so that the
  // file still ends with its last whole line.
  const long long before = platform::RegularFileSize(f);
  // On Windows in the ANSI code page (the header's date and time may be Chinese).
  const std::string bytes = platform::ToLogText(data);
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may meet a full disk only when flushed, so the flush comes before the success
  // check and the cut. fflush stands first in the expression so that it runs even after a short
  // fwrite.
  ok = std::fflush(f) == 0 && ok;
  int err = errno;
  if (!ok && before >= 0) platform::CutBack(f, before);
  // A failed close counts as a failed write, but an earlier error keeps its own errno.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    lastErrno_ = err;
    lastError_ = "Cannot write \"" + fileName_ + "\": " + describeErrno(err);
    return false;
  }
  lastError_.clear();
  lastErrno_ = 0;
  return true;
}

// Any value other than 0 gives "English".
std::string LogFile::LanguageLine(int uiLanguage) { return uiLanguage == 0 ? "Chinese" : "English"; }

std::string LogFile::HeaderLine() {
  // The clock is read once for both parts, so the date and the time belong to the same moment even
  // around midnight.
  platform::LocalTime t = clock_.now();
  return "date:" + clock_.shortDate(t) + ",time:" + clock_.longTime(t) + " ";
}

std::string LogFile::RangeLine(int32_t meterRangeBar) {
  return "METER(Bar)= " + std::to_string(meterRangeBar) + " ";
}

bool LogFile::RewriteLogFile(int uiLanguage) {
  // Both lines go out in one write, so the file is opened and truncated only once.
  std::string data = withLineEnd(LanguageLine(uiLanguage));
  data += withLineEnd(HeaderLine());
  return write("wb", data);
}

bool LogFile::AppendLanguageLine(int uiLanguage) { return write("ab", withLineEnd(LanguageLine(uiLanguage))); }

bool LogFile::AppendHeaderLine() { return write("ab", withLineEnd(HeaderLine())); }

bool LogFile::AppendRangeLine(int32_t meterRangeBar) { return write("ab", withLineEnd(RangeLine(meterRangeBar))); }

bool LogFile::AppendValueLine(std::string_view valueText) { return write("ab", withLineEnd(valueText)); }

bool LogFile::ProbeLogFile(const std::string& name) {
  if (name.empty()) return false;
  std::error_code ec;
  // symlink_status looks at the entry itself and does not follow a link, so a link whose target is
  // gone still counts as existing.
  auto st = std::filesystem::symlink_status(platform::PathFromUtf8(name), ec);
  return !ec && std::filesystem::exists(st);
}

LoadResult LogFile::LoadLogFile(std::size_t keepLines) {
  LoadResult r;
  if (!ProbeLogFile(fileName_)) {
    r.rewritten = true;
    r.rewriteFailed = !RewriteLogFile(0);
    return r;
  }
  r.existed = true;
  int reason = 0;
  std::deque<std::string> kept;
  const bool ok = readLines(
      fileName_,
      [&](std::string&& line) {
        ++r.lineCount;
        if (line == "Chinese")
          r.language = 0;
        else if (line == "English")
          r.language = 1;
        // Counting and the language check come first, so they cover the whole file whatever
        // keepLines is. Leaving here for 0 also keeps pop_front below from running on an empty
        // deque.
        if (keepLines == 0) return;
        // A sliding window over the newest lines: with keepLines 2, the lines a, b, c leave b and
        // c.
        if (kept.size() == keepLines) kept.pop_front();
        kept.push_back(std::move(line));
      },
      reason);
  if (!ok) {
    // The read may have failed part-way, after some lines had already set the language and the
    // count, so both go back to their defaults; the kept lines are not handed over.
    r.language = 0;
    r.lineCount = 0;
    r.errorCode = reason;
    r.error = "Cannot read the log file \"" + fileName_ + "\": " + describeErrno(reason);
    return r;
  }
  r.read = true;
  r.lines.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  // Uses the count of the whole file, not of the kept lines: 100000 lines stay, 100001 start it
  // afresh. The old lines are still returned in r.lines.
  if (r.lineCount > kMaxLines) {
    r.rewritten = true;
    r.rewriteFailed = !RewriteLogFile(r.language);
  }
  return r;
}

platform::SaveFileOptions LogFile::SaveDialogOptions() {
  platform::SaveFileOptions o;
  o.title = "Save File";
  o.defaultExtension = "TXT";
  o.initialName = "record";
  o.confirmOverwrite = true;
  o.showHidden = true;
  return o;
}

ChooseResult LogFile::Button3Click(const std::optional<std::string>& chosen, int uiLanguage,
                                   platform::Control& edit1) {
  if (!chosen || chosen->empty()) return ChooseResult::Cancelled;
  // The new name stays in force even when the rewrite fails, so later writes go to the chosen file
  // too.
  fileName_ = *chosen;
  edit1.caption = fileName_;
  return RewriteLogFile(uiLanguage) ? ChooseResult::Rewritten : ChooseResult::WriteFailed;
}

}  // namespace recording
