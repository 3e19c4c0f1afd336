// Windows bodies of platform/file_io.h.
#include "platform/file_io.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/win32/text.h"

namespace platform {

// The file is opened in binary whatever the caller asks for, so line ends and byte offsets are not
// translated: "r" becomes "rb" and "r+" becomes "r+b". Returns null when the open fails.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  std::wstring wideMode;
  for (const char* m = mode; *m; ++m) wideMode.push_back(static_cast<wchar_t>(*m));
  if (wideMode.find(L'b') == std::wstring::npos) wideMode.push_back(L'b');
  return ::_wfopen(win32::WideFromUtf8(utf8Path).c_str(), wideMode.c_str());
}

// A path whose attributes cannot be read, such as a missing one, gives false.
bool IsDirectory(const std::string& utf8Path) {
  const DWORD attributes = ::GetFileAttributesW(win32::WideFromUtf8(utf8Path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::FILE* OpenForWriting(const std::string& utf8Path, bool fresh) {
  return OpenFile(utf8Path, fresh ? "wb" : "ab");
}

bool IsFifo(const std::string&) { return false; }

// Gives -1 for pipes and consoles as well as for failures. Data still in the stdio buffer is not
// counted.
long long RegularFileSize(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size;
  return ::GetFileSizeEx(handle, &size) ? static_cast<long long>(size.QuadPart) : -1;
}

void CutBack(std::FILE* file, long long size) {
  std::clearerr(file);
  (void)::_chsize_s(::_fileno(file), size);
}

// The order matters: fflush hands the stdio buffer to Windows, and only then can FlushFileBuffers
// push it to the disk. Returns 0 or an errno value.
int SyncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return errno;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (!::FlushFileBuffers(handle)) return win32::ErrnoFromWin32(::GetLastError());
  return 0;
}

namespace {
bool isAscii(std::string_view text) {
  // Read as unsigned, since a signed char would be negative for bytes from 0x80 up and pass the
  // test.
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace

// Pure ASCII skips the conversion and keeps its bytes; other text goes to the system's ANSI code
// page.
std::string ToLogText(std::string_view utf8) {
  if (isAscii(utf8)) return std::string(utf8);
  return win32::CodePageFromUtf8(utf8, CP_ACP);
}

std::string FromLogText(std::string_view bytes) {
  if (isAscii(bytes)) return std::string(bytes);
  return win32::Utf8FromCodePage(bytes, CP_ACP);
}

}  // namespace platform
