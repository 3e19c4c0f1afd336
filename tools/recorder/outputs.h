// qor-record's outputs: the CSV file (or standard output) and the status line.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace recorder {

// The CSV output. Every row goes out in one write() and, for a regular file,
// is forced to the disk (sync()) before the next one, so neither a SIGKILL nor
// a power cut leaves half a row; a write that fails part-way (a full disk) is
// cut off again, so the file still ends with its last whole row. The bytes go
// out as they are (no text mode: a row's CR LF reaches the disk once, on
// Windows too).
class CsvOutput {
 public:
  CsvOutput() = default;
  ~CsvOutput();
  CsvOutput(const CsvOutput&) = delete;
  CsvOutput& operator=(const CsvOutput&) = delete;

  // "-" is standard output (an error when it was closed at the start,
  // stdoutClosed); any other path (UTF-8) is opened for writing, created when
  // missing, its content left as it is until truncate(). A FIFO that no
  // program reads is an error, not a wait.
  bool open(const std::string& path, bool stdoutClosed, std::string* error);
  // Empties a file opened by open() for the new rows (nothing to do for
  // standard output, a pipe or a device).
  bool truncate(std::string* error);
  // Closes the output again without having written to it; a file that open()
  // created is removed.
  void discard();
  // Writes the text whole (a short write is continued); on failure *error
  // names the output and the reason, and a regular file is cut back to where
  // the text began.
  bool write(std::string_view text, std::string* error);
  // Forces what was written to the disk (a regular file; nothing to do for a
  // pipe or a terminal). When that fails, the last text written is cut off.
  bool sync(std::string* error);
  // Cuts off the last text written (a regular file), so that the file ends
  // where it ended before it; false when that cannot be done (standard
  // output, a pipe, a device, or the cut failed).
  bool retract();
  // True when the open output and the file at path are one file: the same
  // device and inode (on Windows the same volume serial number and file
  // index), asked of the files themselves once both exist, so that every
  // spelling of a path (a link, \\?\ or \\.\ before it, a trailing dot,
  // a short 8.3 name) is caught. A device (such as /dev/null or NUL) or a
  // terminal may be shared.
  bool sameFileAs(const std::string& path) const;
  // The output is a terminal (rows share it with the status line).
  bool terminal() const { return terminal_; }
  const std::string& name() const { return name_; }

 private:
  bool cutBack();

#ifdef _WIN32
  void* handle_ = nullptr;  // the file's HANDLE
#else
  int fd_ = -1;
#endif
  bool own_ = false;      // opened here (not standard output)
  bool created_ = false;  // ... and created by open()
  bool regular_ = false;  // a regular file: synced after every write
  bool terminal_ = false;
  long long lastStart_ = -1;  // where the last text written began (a regular file)
  std::string name_, path_;
};

// Creates path as an empty file when nothing is there yet (the target of a
// link whose target is missing); returns the file it created, which its
// creator removes again on a failure, or nothing. What is there already (a
// file, a FIFO, a device) is not touched.
std::string CreateIfMissing(const std::string& path);
// Removes a file this run created.
void RemoveCreated(const std::string& path);

// Forces what was written to the file at path to the disk. A path that is no
// regular file (a device, a FIFO, a terminal) has nothing to force and counts
// as done. False with errno set when the file cannot be opened or synced.
bool SyncFile(const std::string& path);

// True when the CSV and the log name one file: the same device and inode (on
// Windows the same volume serial number and file index) for what exists ("-"
// is standard output), the same absolute path for what does not exist yet
// (in any letter case on Windows). Devices such as /dev/null (NUL) or a
// terminal may be shared. Asked before anything is touched; paths of files
// not there yet are only compared as texts, so the run asks
// CsvOutput::sameFileAs() again once both exist.
bool SameOutput(const std::string& csv, const std::string& log);

// The width of the terminal `f` writes to, in columns; 0 when it cannot tell.
std::size_t TerminalColumns(std::FILE* f);
// Whether that terminal erases to the end of the line on ESC [ K (a console
// of Windows before Windows 10 does not, and shows the escape instead).
bool TerminalErases(std::FILE* f);

// One line on a terminal, redrawn in place; cut to the terminal's width so
// that it never wraps. Does nothing when disabled.
class StatusLine {
 public:
  StatusLine(std::FILE* err, bool enabled) : err_(err), enabled_(enabled) {}
  bool enabled() const { return enabled_; }
  void show(const std::string& text);
  // Erases the line before other output on the terminal; the next show()
  // draws it again.
  void clear();
  // Leaves the last text standing and ends its line.
  void finish();

 private:
  // "\r" and what erases the rest of the line after `shown` columns of text.
  std::string eraseAfter(std::size_t shown, std::size_t width);

  std::FILE* err_;
  bool enabled_;
  bool drawn_ = false;
  int erases_ = -1;  // TerminalErases(), asked once
};

// A text cut to at most `columns` characters (UTF-8 sequences kept whole).
std::string FitColumns(const std::string& text, std::size_t columns);
// The number of characters of a UTF-8 text.
std::size_t Utf8Length(const std::string& text);

}  // namespace recorder
