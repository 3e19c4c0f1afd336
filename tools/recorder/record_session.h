// qor-record: records the gauge's readings without a window, from the same
// core as the program: the receive ring and assemblers, the line parser, the
// unit conversions, the log file and the CSV writer.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/polled_serial.h"

namespace recorder {

enum ExitCode : int {
  kExitOk = 0,          // done, or stopped by Ctrl-C (SIGTERM, SIGHUP; Ctrl-Break, a closed console)
  kExitUsage = 2,       // wrong command line
  kExitPortOpen = 8,    // the serial port cannot be opened
  kExitOutput = 10,     // an output file cannot be written
  kExitBroker = 11,     // the broker refused the user, the password or its certificate at the start
};

class Publisher;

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
  // Where the bridge scan looks on POSIX systems (a test may point it elsewhere).
  std::string sysRoot = "/sys";
  std::string devRoot = "/dev";
  // The serial port, the scan for the bridge and the pause while no port is
  // open; none: the system's (a test passes fakes that play the device and
  // move a fake clock).
  platform::PolledSerialPort* port = nullptr;
  platform::DeviceScanner* scanner = nullptr;
  std::function<void(uint32_t ms)> pause;
  // The broker connection for --mqtt; none: libmosquitto's (a test passes a fake).
  Publisher* publisher = nullptr;
};

// Runs qor-record; args[0] is the program name. Returns an ExitCode.
int RunRecorder(const std::vector<std::string>& args, const RecorderIo& io);

}  // namespace recorder
