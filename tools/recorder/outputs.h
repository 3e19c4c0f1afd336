// qor-record's outputs: the CSV file (or standard output) and the status line.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace recorder {

// The CSV output. Every row goes out in one write() and, for a regular file,
// is forced to the disk (sync()) before the next one, so neither a SIGKILL nor
// a power cut leaves half a row.
class CsvOutput {
 public:
  CsvOutput() = default;
  ~CsvOutput();
  CsvOutput(const CsvOutput&) = delete;
  CsvOutput& operator=(const CsvOutput&) = delete;

  // "-" is standard output; any other path is created or emptied.
  bool open(const std::string& path, std::string* error);
  // Writes the text whole in one write() (a short write is continued); on
  // failure *error names the output and the reason.
  bool write(std::string_view text, std::string* error);
  // Forces what was written to the disk (a regular file; nothing to do for a
  // pipe or a terminal).
  bool sync(std::string* error);
  // The output is a terminal (rows share it with the status line).
  bool terminal() const { return terminal_; }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  bool own_ = false;      // opened here (not standard output)
  bool regular_ = false;  // a regular file: synced after every write
  bool terminal_ = false;
  std::string name_;
};

// Forces what was written to the file at path to the disk. False with errno
// set when it cannot be opened or synced.
bool SyncFile(const std::string& path);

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
  std::FILE* err_;
  bool enabled_;
  bool drawn_ = false;
};

// A text cut to at most `columns` characters (UTF-8 sequences kept whole).
std::string FitColumns(const std::string& text, std::size_t columns);

}  // namespace recorder
