// qor-record: records the gauge from the command line.
#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "platform/standard_descriptors.h"
#include "tools/command_line.h"
#include "tools/interrupt.h"
#include "tools/recorder/record_session.h"

#if defined(_WIN32)
#include "platform/win32/locale_clock.h"
#elif defined(QOR_RECORD_LOCALE_CLOCK)
#include "platform/qtcore/locale_clock.h"
#endif

int main(int argc, char** argv) {
  // First of all: the serial port and the files must not take the numbers of
  // closed standard descriptors.
  const unsigned closed = platform::OpenMissingStandardDescriptors();
  std::atomic<bool>* interrupted = tools::InstallInterruptHandlers();
#ifndef _WIN32
  // A reader that went away shows as a failed write (exit 10), not as a kill;
  // so does a file that reaches the size limit (ulimit -f).
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif

  // The log's header carries the date and time in the user's locale, as the
  // window writes it.
#if defined(_WIN32)
  platform::Win32LocaleClock clock;
#elif defined(QOR_RECORD_LOCALE_CLOCK)
  platform::QtClock clock;
#else
  platform::SystemClock clock;
#endif
  recorder::RecorderIo io;
  io.terminal = tools::StandardErrorIsTerminal();
  io.stdoutClosed = (closed & 2u) != 0;
  io.interrupt = interrupted;
  io.clock = &clock;
  const int code = recorder::RunRecorder(tools::Utf8Arguments(argc, argv), io);
  tools::InterruptHandlingDone();
  return code;
}
