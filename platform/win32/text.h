// Conversions between the program's UTF-8 texts and Windows' UTF-16 and code
// page texts, and Windows error codes as errno values.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// UTF-8 to a code page (CP_ACP for the system's ANSI code page); a character
// the code page lacks becomes its default character ('?').
std::string CodePageFromUtf8(std::string_view utf8, UINT codePage);
std::string Utf8FromCodePage(std::string_view bytes, UINT codePage);

// The errno value closest to a Windows error code, for the program's messages
// (ENOENT, EACCES, EISDIR, ENOSPC, EBUSY, ...); EIO for the rest.
int ErrnoFromWin32(DWORD error);

// The system's text for a Windows error code without its final period, and
// the code: "The system cannot find the file specified (Windows error 2)".
// In the language set by SetErrorTextLanguage() when Windows has its texts,
// otherwise in US English; "Windows error 2" alone when it has neither.
std::string SystemErrorText(DWORD error);
// The language of SystemErrorText(): the window's interface language; 0 (the
// tools) is the Windows display language (GetUserDefaultUILanguage).
void SetErrorTextLanguage(LANGID language);
// The language the window asks for with the interface language "zh" (Traditional
// Chinese, Taiwan) or any other (US English).
LANGID ErrorTextLanguageFor(bool chinese);

}  // namespace platform::win32
