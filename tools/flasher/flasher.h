// qor-flash: programs the device's firmware from an Intel HEX file over a
// serial port, using the same image checks and update procedure as the program.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/polled_serial.h"

namespace flasher {

enum ExitCode : int {
  kExitOk = 0,          // every block written and verified, run command sent
  kExitUsage = 2,       // wrong command line
  kExitBadFile = 3,     // the HEX file cannot be read or is not a usable HEX file
  kExitBadImage = 4,    // not a firmware image of this device (header signatures)
  kExitNoIspMode = 5,   // the target did not enter ISP mode
  kExitCancelled = 6,   // stopped by Ctrl-C (or SIGTERM, SIGHUP; Ctrl-Break, a closed console)
  kExitGivenUp = 7,     // blocks could not be verified; the run command was sent anyway
  kExitPortOpen = 8,    // the serial port cannot be opened
  kExitPortLost = 9,    // the serial port went away during the update
};

struct FlasherIo {
  std::FILE* out = stdout;  // summary
  std::FILE* err = stderr;  // progress, warnings, errors
  bool progressBar = false;  // redraw one progress line (err is a terminal)
  // Set (e.g. from a signal handler) to stop the update; read while it runs.
  const std::atomic<bool>* interrupt = nullptr;
  // The serial port and the clock; none: the system's (a test passes fakes).
  platform::PolledSerialPort* port = nullptr;
  platform::Clock* clock = nullptr;
};

std::string UsageText();
// Runs the flasher; args[0] is the program name. Returns an ExitCode.
int RunFlasher(const std::vector<std::string>& args, const FlasherIo& io);

}  // namespace flasher
