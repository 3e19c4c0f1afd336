#include "app/win32/automation_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>

#include "app/core/form.h"
#include "app/win32/win32_window.h"
#include "platform/win32/dialogs_win32.h"
#include "platform/win32/wic_image.h"

namespace app {

namespace {
// Timer ids of tapped keys' releases: the base plus the virtual key.
constexpr uintptr_t kTapTimerBase = 0x5100;
}  // namespace

Win32Automation::Win32Automation(Form& form, Win32Window& window, platform::Win32Dialogs& dialogs)
    : form_(form), window_(window), dialogs_(dialogs) {}

Win32Automation::~Win32Automation() {
  // A read of standard input cannot be taken back: the thread ends with the process.
  if (reader_.joinable()) reader_.detach();
}

void Win32Automation::start() {
  reader_ = std::thread([this] { readLoop(); });
}

void Win32Automation::readLoop() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  std::string pending;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &n, nullptr) || n == 0) return;
    pending.append(buffer, n);
    bool any = false;
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(line));
      any = true;
    }
    if (any) PostMessageW(window_.hwnd(), Win32Window::kAutomationMessage, 0, 0);
  }
}

void Win32Automation::takeLines() {
  for (;;) {
    std::string line;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (lines_.empty()) return;
      line = std::move(lines_.front());
      lines_.pop_front();
    }
    const std::string answer = execute(line);
    std::fputs(answer.c_str(), stdout);
    std::fflush(stdout);
  }
}

namespace {
BOOL CALLBACK NoteModalWindow(HWND w, LPARAM out) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  auto& modal = *reinterpret_cast<std::string*>(out);
  if (IsWindowVisible(w) && lstrcmpW(cls, L"#32768") == 0) modal = "menu";
  if (IsWindowVisible(w) && lstrcmpW(cls, L"#32770") == 0 && modal.empty()) modal = "dialog";
  return TRUE;
}
}  // namespace

std::string Win32Automation::dump() {
  ShellView view;
  RECT frame{};
  GetWindowRect(window_.hwnd(), &frame);
  view.frameLeft = frame.left;
  view.frameTop = frame.top;
  view.frameWidth = frame.right - frame.left;
  view.frameHeight = frame.bottom - frame.top;
  view.focus = window_.controlNameOf(GetFocus());
  RECT client{};
  GetClientRect(window_.hwnd(), &client);
  view.clientWidth = client.right;
  view.clientHeight = client.bottom;
  // A popup menu (#32768) or a dialog box (#32770) of this thread is showing.
  EnumThreadWindows(GetCurrentThreadId(), NoteModalWindow, reinterpret_cast<LPARAM>(&view.modal));
  if (view.modal.empty() && window_.movingOrSizing()) view.modal = "move";
  return DumpForm(form_, view);
}

bool Win32Automation::sendKey(const AutomationKey& key, bool release) {
  // Through the system's keyboard input, as a keyboard would: the focused
  // control gets its messages and the asynchronous key state changes.
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(key.virtualKey);
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(key.virtualKey), MAPVK_VK_TO_VSC));
  const bool extended = key.virtualKey >= VK_LEFT && key.virtualKey <= VK_DOWN;
  in.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (release ? KEYEVENTF_KEYUP : 0);
  return SendInput(1, &in, sizeof in) == 1;
}

void Win32Automation::onTimer(uintptr_t id) {
  if (id < kTapTimerBase || id > kTapTimerBase + 0xFF) return;
  KillTimer(window_.hwnd(), id);
  AutomationKey key;
  key.virtualKey = static_cast<int>(id - kTapTimerBase);
  sendKey(key, true);
}

std::string Win32Automation::execute(const std::string& line) {
  const AutomationCommand c = ParseAutomationCommand(line);
  const std::string& cmd = c.verb;
  const std::string& name = c.name;
  HWND main = window_.hwnd();
  if (cmd.empty()) return "";
  if (cmd == "dump") return dump();
  if (cmd == "quit") {
    PostMessageW(main, WM_CLOSE, 0, 0);
    return "ok\n";
  }
  if (cmd == "grab") {
    const auto picture = window_.clientPicture();
    return picture && platform::WritePng(*picture, c.fromName) == 0 ? "ok\n" : "error cannot save " + name + "\n";
  }
  if (cmd == "dialogs") {
    // Real message boxes and file dialogs from now on, or none again.
    if (name != "shown" && name != "automated") return "error dialogs shown|automated\n";
    dialogs_.setAutomated(name == "automated");
    return "ok\n";
  }
  if (cmd == "answer-save") {
    if (name.empty()) return "error answer-save needs a path\n";
    dialogs_.answerNextSave(c.fromName);
    return "ok\n";
  }
  if (cmd == "key") {
    const auto key = AutomationKeyNamed(name);
    if (!key) return "error unknown key " + name + "\n";
    if (c.arg == "release") {
      sendKey(*key, true);
    } else {
      sendKey(*key, false);
      // A tap is released a few timer ticks later, so the key polls see it down.
      if (c.arg == "tap" || c.arg.empty())
        SetTimer(main, kTapTimerBase + static_cast<UINT_PTR>(key->virtualKey & 0xFF), kTapMs, nullptr);
    }
    return "ok\n";
  }
  HWND w = window_.control(name);
  if (!w) return "error no control " + name + "\n";
  if (cmd == "settext") {
    form_[name].caption = c.afterName;
    window_.sync();
    return "ok\n";
  }
  wchar_t cls[32] = {};
  GetClassNameW(w, cls, 32);
  const bool button = lstrcmpiW(cls, L"Button") == 0;
  const int id = window_.controlId(name);
  if (cmd == "invoke") {
    // Service buttons are hidden; their handler runs from a queued click.
    if (!button) return "error " + name + " is not a button\n";
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(w));
    return "ok\n";
  }
  if (cmd == "focus") {
    SetFocus(w);
    return "ok\n";
  }
  RECT r{};
  GetClientRect(w, &r);
  const LPARAM centre = MAKELPARAM(r.right / 2, r.bottom / 2);
  if (cmd == "click") {
    if (!IsWindowVisible(w) || !IsWindowEnabled(w)) return "error " + name + " cannot be clicked\n";
    if (button) {
      SetFocus(w);
      SendMessageW(w, BM_CLICK, 0, 0);
    } else {
      SetFocus(w);
      SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, centre);
      SendMessageW(w, WM_LBUTTONUP, 0, centre);
    }
    return "ok\n";
  }
  if (cmd == "dblclick") {
    SendMessageW(w, WM_LBUTTONDBLCLK, MK_LBUTTON, centre);
    return "ok\n";
  }
  if (cmd == "select") {
    const int index = std::atoi(c.arg.c_str());
    if (lstrcmpiW(cls, L"ComboBox") == 0) {
      SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      SendMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(w));
      return "ok\n";
    }
    if (lstrcmpiW(cls, WC_TABCONTROLW) == 0) {
      SendMessageW(w, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
      NMHDR n{w, static_cast<UINT_PTR>(id), static_cast<UINT>(TCN_SELCHANGE)};
      SendMessageW(main, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&n));
      return "ok\n";
    }
    return "error " + name + " has no items\n";
  }
  return "error unknown command " + cmd + "\n";
}

}  // namespace app
