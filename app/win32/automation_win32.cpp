/*
 * Lets a program that writes to standard input drive the window. A reader thread splits the input
 * into lines, queues them under a mutex and posts a message to the window; the GUI thread then
 * takes the lines and hands them to the channel. The channel calls back into the shell methods
 * here, which act on the real controls by messages, notifications and injected keys. The queue is
 * what the two threads share, so window work stays on the GUI thread.
 */
#include "app/win32/automation_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "app/core/form.h"
#include "app/win32/win32_window.h"
#include "platform/win32/wic_image.h"

namespace app {

namespace {
// Timer ids of tapped keys' releases: the base plus the virtual key.
constexpr uintptr_t kTapTimerBase = 0x5100;

// Window class names ignore case, hence lstrcmpiW. If the name cannot be read, the zeroed buffer
// compares as an empty name.
bool hasClass(HWND w, const wchar_t* name) {
  wchar_t cls[32] = {};
  GetClassNameW(w, cls, 32);
  return lstrcmpiW(cls, name) == 0;
}

// Returns TRUE even after a match so that the enumeration goes on: a visible menu overrides a
// dialog found earlier, while a dialog does not replace a menu.
BOOL CALLBACK NoteModalWindow(HWND w, LPARAM out) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  auto& modal = *reinterpret_cast<std::string*>(out);
  if (IsWindowVisible(w) && lstrcmpW(cls, L"#32768") == 0) modal = "menu";
  if (IsWindowVisible(w) && lstrcmpW(cls, L"#32770") == 0 && modal.empty()) modal = "dialog";
  return TRUE;
}
}  // namespace

Win32Automation::Win32Automation(Form& form, Win32Window& window, AutomatedDialogs& dialogs)
    : window_(window), channel_(form, *this, dialogs) {}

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
  LineSplitter splitter;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    // A failed read or one of zero bytes ends the thread; lines already queued can still be taken.
    if (!ReadFile(in, buffer, sizeof buffer, &n, nullptr) || n == 0) return;
    std::vector<std::string> lines = splitter.feed(buffer, n);
    if (lines.empty()) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& line : lines) lines_.push_back(std::move(line));
    }
    PostMessageW(window_.hwnd(), Win32Window::kAutomationMessage, 0, 0);
  }
}

// One posted message may stand for several lines, so the queue is drained until empty, and a later
// message that finds nothing returns at once. Each line is removed, and the lock released, before
// it is answered: the reader can go on queueing, and a command that runs its own message loop can
// enter here again without deadlock or repeating the line.
void Win32Automation::takeLines() {
  for (;;) {
    std::string line;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (lines_.empty()) return;
      line = std::move(lines_.front());
      lines_.pop_front();
    }
    channel_.answer({line});
  }
}

ShellView Win32Automation::view() {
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
  return view;
}

void Win32Automation::close() { PostMessageW(window_.hwnd(), WM_CLOSE, 0, 0); }

bool Win32Automation::grab(const std::string& path) {
  const auto picture = window_.clientPicture();
  return picture && platform::WritePng(*picture, path) == 0;
}

void Win32Automation::sendKey(const AutomationKey& key, bool release) {
  // Through the system's keyboard input, as a keyboard would: the focused
  // control gets its messages and the asynchronous key state changes.
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(key.virtualKey);
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(key.virtualKey), MAPVK_VK_TO_VSC));
  // The arrow keys, VK_LEFT to VK_DOWN, share scan codes with the numeric keypad; the extended
  // flag tells them apart.
  const bool extended = key.virtualKey >= VK_LEFT && key.virtualKey <= VK_DOWN;
  in.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (release ? KEYEVENTF_KEYUP : 0);
  SendInput(1, &in, sizeof in);
}

void Win32Automation::releaseLater(const AutomationKey& key) {
  // The timer id carries the key: VK_LEFT (0x25) gives 0x5125. Tapping the same key again before
  // its release restarts that timer, so one release follows.
  SetTimer(window_.hwnd(), kTapTimerBase + static_cast<UINT_PTR>(key.virtualKey & 0xFF), kTapMs, nullptr);
}

void Win32Automation::onTimer(uintptr_t id) {
  if (id < kTapTimerBase || id > kTapTimerBase + 0xFF) return;
  // Window timers repeat, so this one is ended before the single release is sent.
  KillTimer(window_.hwnd(), id);
  AutomationKey key;
  key.virtualKey = static_cast<int>(id - kTapTimerBase);
  sendKey(key, true);
}

bool Win32Automation::hasControl(const std::string& name) { return window_.control(name) != nullptr; }

void Win32Automation::sync() { window_.sync(); }

bool Win32Automation::isButton(const std::string& name) { return hasClass(window_.control(name), L"Button"); }

// Posted rather than sent, so the call returns before the click's handler runs, even if that
// handler opens a dialog; click() waits for the handler.
void Win32Automation::queueClick(const std::string& name) {
  HWND w = window_.control(name);
  PostMessageW(window_.hwnd(), WM_COMMAND, MAKEWPARAM(window_.controlId(name), BN_CLICKED), reinterpret_cast<LPARAM>(w));
}

void Win32Automation::focus(const std::string& name) { SetFocus(window_.control(name)); }

bool Win32Automation::clickable(const std::string& name) {
  HWND w = window_.control(name);
  return IsWindowVisible(w) && IsWindowEnabled(w);
}

namespace {
// A client area starts at 0,0, so right and bottom are its size: 80 by 24 gives the point 40,12.
LPARAM centreOf(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return MAKELPARAM(r.right / 2, r.bottom / 2);
}
}  // namespace

void Win32Automation::click(const std::string& name) {
  HWND w = window_.control(name);
  SetFocus(w);
  if (isButton(name)) {
    SendMessageW(w, BM_CLICK, 0, 0);
    return;
  }
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, centreOf(w));
  SendMessageW(w, WM_LBUTTONUP, 0, centreOf(w));
}

void Win32Automation::doubleClick(const std::string& name) {
  HWND w = window_.control(name);
  SendMessageW(w, WM_LBUTTONDBLCLK, MK_LBUTTON, centreOf(w));
}

// Setting the selection by message does not notify the parent, so the notification a user's choice
// would cause is sent by hand afterwards, when the control already holds the new index. Other
// control classes give false and stay untouched.
bool Win32Automation::select(const std::string& name, int index) {
  HWND w = window_.control(name);
  HWND main = window_.hwnd();
  const int id = window_.controlId(name);
  if (hasClass(w, L"ComboBox")) {
    SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(w));
    return true;
  }
  if (hasClass(w, WC_TABCONTROLW)) {
    SendMessageW(w, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    NMHDR n{w, static_cast<UINT_PTR>(id), static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(main, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&n));
    return true;
  }
  return false;
}

}  // namespace app
