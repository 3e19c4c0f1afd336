// qor-record: records the gauge's readings without a window, from the same
// core as the program: the receive ring and assemblers, the line parser, the
// unit conversions, the log file and the CSV writer.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace recorder {

enum ExitCode : int {
  kExitOk = 0,          // done, or stopped by a signal (Ctrl-C, SIGTERM, SIGHUP)
  kExitUsage = 2,       // wrong command line
  kExitPortOpen = 8,    // the serial port cannot be opened
  kExitOutput = 10,     // an output file cannot be written
};

struct RecorderIo {
  std::FILE* out = stdout;  // --help and --version (the CSV goes to file descriptor 1 directly)
  std::FILE* err = stderr;  // notices, errors and the status line
  // Standard output was closed when the program started (it holds /dev/null
  // now): the CSV cannot go there.
  bool stdoutClosed = false;
  bool terminal = false;    // err is a terminal: the status line may be shown
  // Set (from a signal handler) to end the recording cleanly.
  const std::atomic<bool>* interrupt = nullptr;
  // Sample times, the elapsed time and the log's header texts.
  platform::Clock* clock = nullptr;
  // Where the bridge scan looks (a test may point it elsewhere).
  std::string sysRoot = "/sys";
  std::string devRoot = "/dev";
};

// Runs qor-record; args[0] is the program name. Returns an ExitCode.
int RunRecorder(const std::vector<std::string>& args, const RecorderIo& io);

}  // namespace recorder
