// What the command-line tools take from the system at their start: the
// arguments as UTF-8 texts and whether standard error is a terminal.
#pragma once
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// shellapi.h after windows.h
#include <shellapi.h>

#include "platform/win32/text.h"
#else
#include <unistd.h>
#endif

namespace tools {

// The arguments, args[0] the program's name. On Windows they are taken from
// the wide command line: main()'s argv holds them in the ANSI code page, in
// which a Chinese folder name of a Western system is lost.
inline std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(platform::win32::Utf8FromWide(wide[i]));
    LocalFree(wide);
    return args;
  }
#endif
  return std::vector<std::string>(argv, argv + argc);
}

// Standard error is a terminal (a console window on Windows), where a line
// may be redrawn in place.
inline bool StandardErrorIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace tools
