// Ctrl-C, Ctrl-Break and the closing of the console window (also logoff and
// shutdown) for the command-line programs on Windows, through
// SetConsoleCtrlHandler. The first Ctrl-C or Ctrl-Break sets a flag that the
// program looks at between its steps; a second one ends the program at once.
// When the console is closed Windows ends the process as soon as the handler
// returns, so the handler sets the same flag and waits (a little less than the
// five seconds Windows allows) until the program says it has finished its
// files with ConsoleControlDone().
#pragma once
#include <windows.h>

#include <atomic>

namespace platform {

// Installs the handler (once; later calls change nothing) and returns the flag
// it sets.
std::atomic<bool>* InstallConsoleControlHandler();

// Tells a handler waiting on a console close that the program has finished
// (its files written and closed): the process may end now.
void ConsoleControlDone();

// The handler itself, for tests: TRUE when the event was taken, FALSE to let
// the system's default action (ending the process) run.
BOOL WINAPI ConsoleControlHandler(DWORD event);

// How long a console close waits for ConsoleControlDone(), in milliseconds.
inline constexpr DWORD kConsoleCloseWaitMs = 4500;

}  // namespace platform
