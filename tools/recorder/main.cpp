// qor-record: records the gauge from the command line.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "tools/recorder/record_session.h"

#ifdef QOR_RECORD_LOCALE_CLOCK
#include "platform/qt/qt_services.h"
#endif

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
  // A reader that went away shows as a failed write (exit 10), not as a kill.
  std::signal(SIGPIPE, SIG_IGN);

#ifdef QOR_RECORD_LOCALE_CLOCK
  // The log's header carries the date and time in the user's locale, as the
  // window writes it.
  platform::QtClock clock;
#else
  platform::SystemClock clock;
#endif
  recorder::RecorderIo io;
  io.terminal = ::isatty(STDERR_FILENO) == 1;
  io.interrupt = &g_interrupt;
  io.clock = &clock;
  return recorder::RunRecorder(std::vector<std::string>(argv, argv + argc), io);
}
