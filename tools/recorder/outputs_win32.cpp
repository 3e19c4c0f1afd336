// Windows bodies of qor-record's outputs: the CSV through a file handle
// (UTF-16 paths, no text mode), SetEndOfFile to cut a row back,
// FlushFileBuffers to force it to the disk.
#include "tools/recorder/outputs.h"

#include <io.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/win32/text.h"

namespace recorder {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Handle(void* h) { return static_cast<HANDLE>(h); }

std::string Reason(const std::string& name, DWORD error) {
  return "cannot write " + name + ": " + platform::win32::SystemErrorText(error);
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

// \\.\NAME and \\?\NAME that name no file on a disk: a device (COM1, NUL)
// or a pipe (\\.\pipe\NAME), which must not be opened to be synced (opening
// a pipe takes one of its instances). \\?\C:\..., \\.\C:\..., \\?\UNC\...
// and \\?\Volume{...}\... are files like any other.
bool IsDevicePath(const std::string& path) {
  if (!(path.size() > 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '.' || path[2] == '?') &&
        path[3] == '\\'))
    return false;
  const std::string rest = path.substr(4);
  const auto starts = [&](const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return rest.size() > n && ::_strnicmp(rest.c_str(), prefix, n) == 0;
  };
  const bool drive = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
                     (rest[2] == '\\' || rest[2] == '/');
  return !(drive || starts("UNC\\") || starts("Volume{"));
}

bool Seek(HANDLE h, long long to) {
  LARGE_INTEGER at;
  at.QuadPart = to;
  return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

long long Position(HANDLE h) {
  LARGE_INTEGER zero{}, at{};
  return ::SetFilePointerEx(h, zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

// What identifies an existing file: its volume and its index there.
struct Identity {
  bool there = false;
  bool disk = false;  // a file on a disk (not a device, console or pipe)
  DWORD volume = 0, high = 0, low = 0;
};

Identity IdentityOf(HANDLE h) {
  Identity id;
  id.there = true;
  id.disk = ::GetFileType(h) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info{};
  if (id.disk && ::GetFileInformationByHandle(h, &info)) {
    id.volume = info.dwVolumeSerialNumber;
    id.high = info.nFileIndexHigh;
    id.low = info.nFileIndexLow;
  } else {
    id.disk = false;
  }
  return id;
}

Identity IdentityOf(const std::string& path) {
  if (path == "-") {
    const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
    return IdentityOf(h);
  }
  // No access asked for: neither a file in use nor a folder is refused.
  const HANDLE h = ::CreateFileW(platform::win32::WideFromUtf8(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  const Identity id = IdentityOf(h);
  ::CloseHandle(h);
  return id;
}

// The absolute path with "." and ".." resolved.
std::wstring Absolute(const std::string& path, std::error_code& ec) {
  namespace fs = std::filesystem;
  return fs::weakly_canonical(fs::absolute(platform::PathFromUtf8(path), ec), ec).wstring();
}

}  // namespace

CsvOutput::~CsvOutput() {
  if (own_ && handle_) ::CloseHandle(Handle(handle_));
}

bool CsvOutput::open(const std::string& path, bool stdoutClosed, std::string* error) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (path == "-") {
    name_ = "standard output";
    h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (stdoutClosed || h == nullptr || h == INVALID_HANDLE_VALUE) {
      *error = "cannot write " + name_ + ": " + std::strerror(EBADF) + " (it was closed when qor-record started)";
      return false;
    }
    own_ = false;
  } else {
    name_ = path_ = path;
    const std::wstring wide = platform::win32::WideFromUtf8(path);
    // Created here, or there before: a file created here is removed again
    // when another output fails before the start. Others may read, rename
    // or remove the file while rows go in, as on other systems.
    h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    created_ = h != INVALID_HANDLE_VALUE;
    if (!created_ && ::GetLastError() == ERROR_FILE_EXISTS)
      h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      *error = Reason(name_, ::GetLastError());
      return false;
    }
    own_ = true;
  }
  handle_ = h;
  regular_ = ::GetFileType(h) == FILE_TYPE_DISK;
  terminal_ = IsConsole(h);
  return true;
}

bool CsvOutput::truncate(std::string* error) {
  if (!own_ || !regular_) return true;
  if (!Seek(Handle(handle_), 0) || !::SetEndOfFile(Handle(handle_))) {
    *error = Reason(name_, ::GetLastError());
    return false;
  }
  return true;
}

void CsvOutput::discard() {
  if (own_ && handle_) {
    ::CloseHandle(Handle(handle_));
    if (created_) ::DeleteFileW(platform::win32::WideFromUtf8(path_).c_str());
  }
  handle_ = nullptr;
  own_ = created_ = false;
}

bool CsvOutput::cutBack() {
  if (!regular_ || lastStart_ < 0) return false;
  // A failed cut leaves the file as the failed write left it; the run ends
  // with the write's error either way.
  const bool ok = Seek(Handle(handle_), lastStart_) && ::SetEndOfFile(Handle(handle_));
  lastStart_ = -1;
  return ok;
}

bool CsvOutput::retract() { return cutBack(); }

bool CsvOutput::sameFileAs(const std::string& path) const {
  if (!handle_) return false;
  const Identity a = IdentityOf(Handle(handle_)), b = IdentityOf(path);
  return a.disk && b.disk && a.volume == b.volume && a.high == b.high && a.low == b.low;
}

std::string CreateIfMissing(const std::string& path) {
  const std::wstring wide = platform::win32::WideFromUtf8(path);
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  const DWORD why = ::GetLastError();
  // Only where nothing is there: a device or a pipe is never created.
  if (why != ERROR_FILE_NOT_FOUND) return {};
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  ::CloseHandle(h);
  return path;
}

void RemoveCreated(const std::string& path) { ::DeleteFileW(platform::win32::WideFromUtf8(path).c_str()); }

bool CsvOutput::write(std::string_view text, std::string* error) {
  // Where this text begins: the handle's position (standard output opened
  // with >> by cmd stands at the end of the file).
  lastStart_ = regular_ ? Position(Handle(handle_)) : -1;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD n = 0;
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    const bool ok = ::WriteFile(Handle(handle_), p, chunk, &n, nullptr) != 0;
    if (!ok || n == 0) {
      *error = Reason(name_, ok ? ERROR_WRITE_FAULT : ::GetLastError());
      cutBack();
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

bool CsvOutput::sync(std::string* error) {
  if (regular_ && !::FlushFileBuffers(Handle(handle_))) {
    *error = Reason(name_, ::GetLastError());
    cutBack();
    return false;
  }
  return true;
}

bool SyncFile(const std::string& path) {
  if (IsDevicePath(path)) return true;  // opening a pipe would take one of its instances
  const HANDLE h = ::CreateFileW(platform::win32::WideFromUtf8(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = platform::win32::ErrnoFromWin32(::GetLastError());
    return false;
  }
  const bool ok = ::GetFileType(h) != FILE_TYPE_DISK || ::FlushFileBuffers(h);
  const int err = ok ? 0 : platform::win32::ErrnoFromWin32(::GetLastError());
  ::CloseHandle(h);
  errno = err;
  return ok;
}

bool SameOutput(const std::string& csv, const std::string& log) {
  const Identity a = IdentityOf(csv), b = IdentityOf(log);
  if (a.there && b.there) return a.disk && b.disk && a.volume == b.volume && a.high == b.high && a.low == b.low;
  if (a.there || b.there || csv == "-") return false;
  // Neither exists yet: the same place once "." and ".." are resolved.
  std::error_code e1, e2;
  const std::wstring p = Absolute(csv, e1), q = Absolute(log, e2);
  // File names are the same in any letter case.
  return !e1 && !e2 &&
         ::CompareStringOrdinal(p.c_str(), static_cast<int>(p.size()), q.c_str(), static_cast<int>(q.size()), TRUE) ==
             CSTR_EQUAL;
}

std::size_t TerminalColumns(std::FILE* f) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(h, &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool TerminalErases(std::FILE* f) {
  // Windows 10 and later understand the escape once asked to.
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return false;
  return (mode & kVirtualTerminal) != 0 || ::SetConsoleMode(h, mode | kVirtualTerminal) != 0;
}

}  // namespace recorder
