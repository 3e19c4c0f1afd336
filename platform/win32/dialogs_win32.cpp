/*
 * Puts up modal message boxes and file pickers, turning UTF-8 into UTF-16 on the way in and the
 * chosen path back into UTF-8 on the way out. Each dialog uses owner_ as it stands at the call. A
 * picker reads any starting name from the same wide buffer it writes its result to, and both a
 * cancel and a failed call come back as nullopt.
 */
#include "platform/win32/dialogs_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <vector>

#include "platform/win32/text.h"

namespace platform {

// The result holds inner NULs: "Hex|*.hex" becomes Hex, NUL, *.hex, NUL, NUL. The string must stay
// alive while a dialog reads it through c_str().
std::wstring DialogFilter(const std::string& filter) {
  std::wstring out = win32::WideFromUtf8(filter);
  for (auto& ch : out) {
    if (ch == L'|') ch = L'\0';
  }
  // Each name and pattern ends in a NUL, the list in one more.
  out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

void Win32Dialogs::showMessage(const std::string& text) {
  MessageBoxW(owner_, win32::WideFromUtf8(text).c_str(), win32::WideFromUtf8(title_).c_str(), MB_OK | MB_TASKMODAL);
}

Answer Win32Dialogs::ask(const std::string& text, bool withCancel) {
  const int r = MessageBoxW(owner_, win32::WideFromUtf8(text).c_str(), win32::WideFromUtf8(title_).c_str(),
                            (withCancel ? MB_YESNOCANCEL : MB_YESNO) | MB_ICONQUESTION | MB_TASKMODAL);
  if (r == IDYES) return Answer::Yes;
  if (r == IDNO) return Answer::No;
  // Reached on Cancel, Escape or a box that could not be shown; when the caller offered no Cancel,
  // this counts as No.
  return withCancel ? Answer::Cancel : Answer::No;
}

std::optional<std::string> Win32Dialogs::saveFile(const SaveFileOptions& o) {
  std::vector<wchar_t> name(32768, L'\0');
  const std::wstring initial = win32::WideFromUtf8(o.initialName);
  // The last element is left out of the copy, so the zero fill terminates even an overlong name.
  initial.copy(name.data(), std::min(initial.size(), name.size() - 1));
  const std::wstring title = win32::WideFromUtf8(o.title);
  const std::wstring ext = win32::WideFromUtf8(o.defaultExtension);
  std::wstring filter;
  // With "txt" this builds "*.txt|*.txt|*.*|*.*": each pattern serves as its own label.
  if (!o.defaultExtension.empty()) filter = DialogFilter("*." + o.defaultExtension + "|*." + o.defaultExtension + "|*.*|*.*");
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner_;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
  ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  // OFN_NOCHANGEDIR keeps the process's current folder, and with it the meaning of relative paths,
  // unchanged by browsing.
  ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (o.confirmOverwrite) ofn.Flags |= OFN_OVERWRITEPROMPT;
  if (o.showHidden) ofn.Flags |= OFN_FORCESHOWHIDDEN;
  if (!GetSaveFileNameW(&ofn)) return std::nullopt;
  return win32::Utf8FromWide(name.data());
}

std::optional<std::string> Win32Dialogs::openFile(const std::string& filter) {
  std::vector<wchar_t> name(32768, L'\0');
  const std::wstring f = DialogFilter(filter);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner_;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrFilter = f.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  return win32::Utf8FromWide(name.data());
}

}  // namespace platform
