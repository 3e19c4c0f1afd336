/*
 * Drains the thread's message queue from two places: run() is the outer loop, while
 * processEvents() handles what is pending and then returns. Both pass messages to dispatch(),
 * where preTranslate may consume one before it reaches a window. The desktop services inject a Tab
 * key press and open files through the shell.
 */
#include "platform/win32/event_pump_win32.h"

#include <shellapi.h>

#include "platform/win32/text.h"

namespace platform {

bool Win32EventPump::dispatch(MSG& msg) {
  if (msg.message == WM_QUIT) {
    quit_ = true;
    exitCode_ = static_cast<int>(msg.wParam);
    return false;
  }
  if (preTranslate && preTranslate(msg)) return true;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

void Win32EventPump::processEvents(int maxWaitMs) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    // Returns early when input arrives; a negative limit is taken as 0, so it does not become an
    // endless wait.
    MsgWaitForMultipleObjectsEx(0, nullptr, maxWaitMs < 0 ? 0 : static_cast<DWORD>(maxWaitMs), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!dispatch(msg)) {
      // The caller returns to the outer loop, which must see the quit too.
      PostQuitMessage(exitCode_);
      // Cleared so that quitSeen() turns true only once run() has taken the reposted message.
      quit_ = false;
      return;
    }
  }
}

int Win32EventPump::run() {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) return 1;
    if (got == 0) {
      quit_ = true;
      return static_cast<int>(msg.wParam);
    }
    // GetMessageW has already reported WM_QUIT by returning 0, so the result of dispatch() is not
    // needed here.
    dispatch(msg);
  }
}

void Win32Desktop::focusNextControl() {
  const BYTE scan = static_cast<BYTE>(MapVirtualKeyW(VK_TAB, MAPVK_VK_TO_VSC));
  keybd_event(VK_TAB, scan, 0, 0);
  keybd_event(VK_TAB, scan, KEYEVENTF_KEYUP, 0);
}

void Win32Desktop::openWithDefaultHandler(const std::string& path) {
  std::wstring w = win32::WideFromUtf8(path);
  for (auto& ch : w) {
    if (ch == L'/') ch = L'\\';
  }
  ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace platform
