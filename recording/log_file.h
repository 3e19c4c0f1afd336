// The log/record file: one plain text file that receives the interface
// language, a date/time header whenever the file or a run starts, the gauge's
// range and the text of every stored sample. Every write opens the file,
// writes, and closes it again; no handle stays open between events.
//
// Lines end with CR LF on disk on every platform (the file is written in
// binary mode and the CR LF is written here).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/control.h"
#include "platform/dialogs.h"

namespace recording {

// What the start-up read of the log file found.
struct LoadResult {
  // Every line of the file in order, for the diagnostic memo. A line ends at
  // CR, LF or CR LF; a last line without an end counts.
  std::vector<std::string> lines;
  // How many lines the file has (lines may keep only the newest of them).
  std::size_t lineCount = 0;
  // 0 Chinese, 1 English: the last line that is exactly "Chinese" or "English"
  // decides; 0 when there is none or the file could not be read.
  int language = 0;
  bool existed = false;  // a directory entry of that name was there
  bool read = false;     // the file was read: lines and language come from it
  bool rewritten = false;      // the file was created or started afresh
  bool rewriteFailed = false;  // ... but could not be written
  // Not empty when the file exists but could not be read (a folder of that
  // name, no permission): a message naming the file and the reason. The file
  // is then left untouched.
  std::string error;
  int errorCode = 0;  // its errno value
};

// Outcome of choosing a new file with the save dialog.
enum class ChooseResult {
  Cancelled,    // nothing changed
  Rewritten,    // the name was taken and the file started afresh
  WriteFailed,  // the name was taken, but the file could not be written
};

class LogFile {
 public:
  static constexpr const char* kDefaultName = "memo.log";
  // A file with more lines than this is started afresh at start-up.
  static constexpr std::size_t kMaxLines = 100000;

  explicit LogFile(platform::Clock& clock, std::string fileName = kDefaultName);

  // LogFileName: the path every write goes to. Any length.
  const std::string& fileName() const { return fileName_; }
  void setFileName(std::string name) { fileName_ = std::move(name); }

  // Each writer returns false when the file could not be opened or written;
  // nothing is written then and the caller goes on. lastError() tells why.
  //
  // Starts the file afresh: the language line and a date/time header.
  bool RewriteLogFile(int uiLanguage);
  // "Chinese" (0) or "English" (1).
  bool AppendLanguageLine(int uiLanguage);
  // "date:<short date>,time:<long time> " with the clock's current local time.
  bool AppendHeaderLine();
  // "METER(Bar)= <range> ".
  bool AppendRangeLine(int32_t meterRangeBar);
  // The sample's text verbatim.
  bool AppendValueLine(std::string_view valueText);
  const std::string& lastError() const { return lastError_; }
  int lastErrno() const { return lastErrno_; }  // 0 after a good write

  // The texts of the lines, without the line end.
  static std::string LanguageLine(int uiLanguage);
  std::string HeaderLine();
  static std::string RangeLine(int32_t meterRangeBar);

  // Opens the file to append and writes nothing: false (with lastErrno())
  // when it would not take a line now. Creates a missing file.
  bool CheckAppendable() { return write("ab", {}); }

  // True when a directory entry of that name exists (files of any kind,
  // folders and dangling links included).
  static bool ProbeLogFile(const std::string& name);

  // The start-up step, for the current fileName() (which is "memo.log" then):
  // a missing file is created with RewriteLogFile(0); an existing one is read,
  // and started afresh with the language read when it has more than kMaxLines
  // lines; one that cannot be read is left untouched and reported in error.
  // keepLines bounds how many of the newest lines come back in lines; the file
  // is read line by line, so a huge file does not fill memory.
  LoadResult LoadLogFile(std::size_t keepLines = SIZE_MAX);

  // The options of the save dialog the user picks a new file with.
  static platform::SaveFileOptions SaveDialogOptions();
  // Edit1's double-click, given the dialog's answer: a chosen path becomes the
  // file name, is shown in edit1 and the file is started afresh. A cancelled
  // dialog (or an empty path) changes nothing.
  ChooseResult Button3Click(const std::optional<std::string>& chosen, int uiLanguage,
                            platform::Control& edit1);

 private:
  bool write(const char* mode, std::string_view data);

  platform::Clock& clock_;
  std::string fileName_;
  std::string lastError_;
  int lastErrno_ = 0;
};

// Splits a whole file's text into lines: a line ends at CR, LF or CR LF.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace recording
