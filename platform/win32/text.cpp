/*
 * Converts text between UTF-8, UTF-16 and code pages, and turns Windows error codes into errno
 * values or readable messages. UTF-16 is the hub: a conversion between UTF-8 and a code page takes
 * two steps through it. SystemErrorText() reads the language that SetErrorTextLanguage() stores in
 * an atomic, so the two may run on different threads.
 */
#include "platform/win32/text.h"

#include <atomic>
#include <cerrno>

namespace platform::win32 {

namespace {

std::wstring toWide(std::string_view bytes, UINT codePage) {
  if (bytes.empty()) return {};
  // The first call only measures, the second fills. With an explicit length the count has no
  // terminator, and embedded nulls are converted like other characters: the two UTF-8 bytes of
  // U+00E9 give n = 1. A length of 0 would make the call fail, hence the early return above.
  const int n = ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

std::string fromWide(std::wstring_view wide, UINT codePage) {
  if (wide.empty()) return {};
  // Here n counts bytes, not characters: U+4E2D alone gives 3 in UTF-8. The last two arguments
  // must be null for CP_UTF8.
  const int n = ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return {};
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr,
                        nullptr);
  return bytes;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view utf8) { return toWide(utf8, CP_UTF8); }
std::string Utf8FromWide(std::wstring_view wide) { return fromWide(wide, CP_UTF8); }

std::string CodePageFromUtf8(std::string_view utf8, UINT codePage) {
  return fromWide(WideFromUtf8(utf8), codePage);
}

std::string Utf8FromCodePage(std::string_view bytes, UINT codePage) {
  return Utf8FromWide(toWide(bytes, codePage));
}

int ErrnoFromWin32(DWORD error) {
  // A file held open by another program (sharing or lock violation) gives EBUSY and stays distinct
  // from a refused right, which gives EACCES.
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST: return ENXIO;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    default: return EIO;
  }
}

namespace {

// 0 means that no language was chosen.
std::atomic<LANGID> errorLanguage{0};

// The system's text in one language; empty when it has none there.
std::wstring MessageIn(DWORD error, LANGID language) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function stores the address of its own buffer in text, hence the cast
  // of &text; that buffer must go back through LocalFree, after the copy into w. IGNORE_INSERTS
  // leaves placeholders such as %1 as they stand, since no arguments are passed for them.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : L"";
  if (text) ::LocalFree(text);
  // Without the line end and the final period (full stops of Chinese included).
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.' ||
                        w.back() == L'\x3002'))
    w.pop_back();
  return w;
}

}  // namespace

void SetErrorTextLanguage(LANGID language) { errorLanguage = language; }

LANGID ErrorTextLanguageFor(bool chinese) {
  return chinese ? MAKELANGID(LANG_CHINESE_TRADITIONAL, SUBLANG_CHINESE_TRADITIONAL)
                 : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

std::string SystemErrorText(DWORD error) {
  const LANGID asked = errorLanguage.load();
  const LANGID first = asked != 0 ? asked : ::GetUserDefaultUILanguage();
  std::wstring w = MessageIn(error, first);
  if (w.empty()) w = MessageIn(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  const std::string code = "Windows error " + std::to_string(error);
  if (w.empty()) return code;
  return Utf8FromWide(w) + " (" + code + ")";
}

}  // namespace platform::win32
