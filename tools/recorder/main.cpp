// qor-record: records the gauge from the command line.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "tools/recorder/record_session.h"
#include "tools/interrupt.h"

#ifdef QOR_RECORD_LOCALE_CLOCK
#include "platform/qt/qt_services.h"
#endif

int main(int argc, char** argv) {
  std::atomic<bool>* interrupted = tools::InstallInterruptHandlers();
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
  io.interrupt = interrupted;
  io.clock = &clock;
  return recorder::RunRecorder(std::vector<std::string>(argv, argv + argc), io);
}
