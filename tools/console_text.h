// The command-line tools' messages, status lines and paths (UTF-8 texts) on
// standard output and standard error. On a Windows console they are written
// as UTF-16 (WriteConsoleW), so that they read right whatever the console's
// code page (950 on a Traditional Chinese Windows, 437 or 1252 elsewhere);
// anywhere else (a file, a pipe, every POSIX system) the UTF-8 bytes go out as
// they are: lossless, the bytes the same tools write on Linux, and what the
// CSV is written in.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/win32/text.h"
#endif

namespace tools {

#ifdef _WIN32
// The console `f` writes to; null when it writes elsewhere.
inline HANDLE ConsoleOf(std::FILE* f) {
  const int fd = ::_fileno(f);
  if (fd < 0) return nullptr;
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !::GetConsoleMode(h, &mode)) return nullptr;
  return h;
}
#endif

// Writes a UTF-8 text to f (see above) and flushes it.
inline void Write(std::FILE* f, std::string_view text) {
#ifdef _WIN32
  if (HANDLE console = ConsoleOf(f)) {
    std::fflush(f);  // what went out through f before comes first
    const std::wstring wide = platform::win32::WideFromUtf8(text);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD n = 0;
      const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
      if (!::WriteConsoleW(console, p, chunk, &n, nullptr) || n == 0) break;
      p += n;
      left -= n;
    }
    return;
  }
#endif
  // A console message that cannot be written has nowhere else to go.
  (void)std::fwrite(text.data(), 1, text.size(), f);
  (void)std::fflush(f);
}

// printf into a UTF-8 text, written by Write().
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void Printf(std::FILE* f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  Write(f, text);
}

}  // namespace tools
