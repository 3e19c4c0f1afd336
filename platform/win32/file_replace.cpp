// Windows body of platform/file_replace.h: the data goes to a new file beside
// the target, is flushed to the disk, and then takes the target's name with
// MoveFileExW, which (unlike rename) replaces an existing file.
#include "platform/file_replace.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/win32/text.h"

namespace platform {

namespace {

int lastErrno() { return win32::ErrnoFromWin32(::GetLastError()); }

int writeAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return lastErrno();
    if (written == 0) return EIO;
    data.remove_prefix(written);
  }
  return 0;
}

}  // namespace

int ReplaceFile(const std::string& path, std::string_view data) {
  if (path.empty()) return ENOENT;
  const std::wstring target = win32::WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;

  // A name of our own beside the target: the process id and a counter.
  std::wstring temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = target + L".tmp" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return lastErrno();
  }
  if (file == INVALID_HANDLE_VALUE) return EEXIST;

  int err = writeAll(file, data);
  if (err == 0 && !::FlushFileBuffers(file)) err = lastErrno();
  if (!::CloseHandle(file) && err == 0) err = lastErrno();
  if (err == 0 &&
      !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = lastErrno();
  if (err != 0) ::DeleteFileW(temp.c_str());
  return err;
}

}  // namespace platform
