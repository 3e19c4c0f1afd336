// qor-flash: command-line firmware update over a serial port.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "tools/flasher/flasher.h"

namespace {
std::atomic<bool> g_interrupt{false};
extern "C" void OnSignal(int) { g_interrupt.store(true); }
}  // namespace

int main(int argc, char** argv) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  flasher::FlasherIo io;
  io.progressBar = ::isatty(STDERR_FILENO);
  io.interrupt = &g_interrupt;
  return flasher::RunFlasher(std::vector<std::string>(argv, argv + argc), io);
}
