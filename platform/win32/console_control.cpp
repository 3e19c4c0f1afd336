#include "platform/win32/console_control.h"

namespace platform {

namespace {

std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_interrupts{0};

// Manual-reset and never closed: a handler thread may wait on it while the
// process ends.
HANDLE doneEvent() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

}  // namespace

BOOL WINAPI ConsoleControlHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_stopRequested.store(true);
      // The second one is left to the default action, which ends the process.
      return g_interrupts.fetch_add(1) == 0 ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_stopRequested.store(true);
      ::WaitForSingleObject(doneEvent(), kConsoleCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

std::atomic<bool>* InstallConsoleControlHandler() {
  static const bool installed = [] {
    doneEvent();  // made before any handler thread can ask for it
    return ::SetConsoleCtrlHandler(ConsoleControlHandler, TRUE) != 0;
  }();
  (void)installed;
  return &g_stopRequested;
}

void ConsoleControlDone() { ::SetEvent(doneEvent()); }

}  // namespace platform
