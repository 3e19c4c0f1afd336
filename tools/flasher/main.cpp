// qor-flash: command-line firmware update over a serial port.
#include <atomic>
#include <string>
#include <vector>

#include "platform/standard_descriptors.h"
#include "tools/command_line.h"
#include "tools/flasher/flasher.h"
#include "tools/interrupt.h"

int main(int argc, char** argv) {
  // Before the port is opened: it must not take a closed standard
  // descriptor's number and receive the progress lines.
  platform::OpenMissingStandardDescriptors();
  std::atomic<bool>* interrupted = tools::InstallInterruptHandlers();

  flasher::FlasherIo io;
  io.progressBar = tools::StandardErrorIsTerminal();
  io.interrupt = interrupted;
  const int code = flasher::RunFlasher(tools::Utf8Arguments(argc, argv), io);
  tools::InterruptHandlingDone();
  return code;
}
