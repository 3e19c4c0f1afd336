// qor-flash: command-line firmware update over a serial port.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "platform/posix/standard_descriptors.h"
#include "tools/flasher/flasher.h"
#include "tools/interrupt.h"

int main(int argc, char** argv) {
  // Before the port is opened: it must not take a closed standard
  // descriptor's number and receive the progress lines.
  platform::OpenMissingStandardDescriptors();
  std::atomic<bool>* interrupted = tools::InstallInterruptHandlers();

  flasher::FlasherIo io;
  io.progressBar = ::isatty(STDERR_FILENO);
  io.interrupt = interrupted;
  return flasher::RunFlasher(std::vector<std::string>(argv, argv + argc), io);
}
