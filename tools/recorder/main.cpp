// qor-record: records the gauge from the command line.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "platform/posix/standard_descriptors.h"
#include "tools/recorder/record_session.h"
#include "tools/interrupt.h"

#ifdef QOR_RECORD_LOCALE_CLOCK
#include "platform/qtcore/locale_clock.h"
#endif

int main(int argc, char** argv) {
  // First of all: the serial port and the files must not take the numbers of
  // closed standard descriptors.
  const unsigned closed = platform::OpenMissingStandardDescriptors();
  std::atomic<bool>* interrupted = tools::InstallInterruptHandlers();
  // A reader that went away shows as a failed write (exit 10), not as a kill;
  // so does a file that reaches the size limit (ulimit -f).
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

#ifdef QOR_RECORD_LOCALE_CLOCK
  // The log's header carries the date and time in the user's locale, as the
  // window writes it.
  platform::QtClock clock;
#else
  platform::SystemClock clock;
#endif
  recorder::RecorderIo io;
  io.terminal = ::isatty(STDERR_FILENO) == 1;
  io.stdoutClosed = (closed & 2u) != 0;
  io.interrupt = interrupted;
  io.clock = &clock;
  return recorder::RunRecorder(std::vector<std::string>(argv, argv + argc), io);
}
