// Files by UTF-8 path on every platform (on Windows through the wide-character
// API, so Chinese folder and file names work), and the text encoding of the
// log file.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// A path from UTF-8 text (std::filesystem takes a plain std::string in the
// ANSI code page on Windows).
inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

// fopen by UTF-8 path. Files are always opened in binary mode: a "w" opens as
// "wb", so a line end written as CR LF reaches the disk once. Sets errno when
// the file cannot be opened.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// True when the path names a folder.
bool IsDirectory(const std::string& utf8Path);

// Opens a file by UTF-8 path to write it: started afresh (fresh) or appended
// to, created when missing. Sets errno when the file cannot be opened. Where
// the system has FIFOs, one without a reader fails at once (ENXIO) instead of
// blocking the caller until a reader comes; the writes themselves block as on
// any pipe. On POSIX systems the stream is unbuffered, so a text goes out in
// one write() and nothing of a failed write is left for fclose() to retry.
std::FILE* OpenForWriting(const std::string& utf8Path, bool fresh);

// True when the path names a FIFO (never on Windows, which has none).
bool IsFifo(const std::string& utf8Path);

// The size in bytes of an open regular file on disk; -1 for a device, a FIFO
// or a terminal, which cannot be cut back.
long long RegularFileSize(std::FILE* file);

// Cuts an open regular file back to size bytes (after a write that failed
// part-way). Best effort: a failure leaves the file as it is.
void CutBack(std::FILE* file, long long size);

// Writes the stream's buffer out and waits until the data is on the disk.
// Returns 0 or the errno value of the failure.
int SyncFile(std::FILE* file);

// Texts of the log file as they go to the disk. On Windows the file is in the
// system's ANSI code page, as the files of the original program are; elsewhere
// it is UTF-8 and the texts pass unchanged.
std::string ToLogText(std::string_view utf8);
// A line read from the log file, back to UTF-8.
std::string FromLogText(std::string_view bytes);

}  // namespace platform
