// Ctrl-C for the command-line tools: the first one sets a flag the tool looks
// at between its steps; a second one ends the program at once. On POSIX
// systems SIGINT, SIGTERM and SIGHUP (the terminal went away) do so; on
// Windows Ctrl-C, Ctrl-Break and the closing of the console window, through
// the console control handler.
#pragma once
#include <atomic>

#ifdef _WIN32
#include "platform/win32/console_control.h"
#else
#include <signal.h>
#endif

namespace tools {

#ifdef _WIN32

// Installs the console control handler; returns the flag it sets.
inline std::atomic<bool>* InstallInterruptHandlers() { return platform::InstallConsoleControlHandler(); }

// Called when the tool has written and closed everything: a console that is
// being closed may end the process now.
inline void InterruptHandlingDone() { platform::ConsoleControlDone(); }

#else

inline std::atomic<bool> g_interrupted{false};

extern "C" inline void OnInterruptSignal(int) { g_interrupted.store(true); }

// Installs the handler for SIGINT, SIGTERM and SIGHUP; returns the flag it sets.
inline std::atomic<bool>* InstallInterruptHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnInterruptSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  return &g_interrupted;
}

// Nothing waits for the end of a POSIX tool.
inline void InterruptHandlingDone() {}

#endif

}  // namespace tools
