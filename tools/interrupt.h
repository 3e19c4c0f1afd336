// Ctrl-C, SIGTERM and SIGHUP (the terminal went away) for the command-line
// tools: the first one sets a flag the tool looks at between its steps; a
// second one ends the program at once.
#pragma once
#include <signal.h>

#include <atomic>

namespace tools {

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

}  // namespace tools
