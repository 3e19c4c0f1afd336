/*
 * Turns the command line into an AppOptions and answers the requests that need no window.
 * ParseOptions walks the words once and stops at the first one it cannot accept, leaving a text in
 * error. AnswerWithoutWindow takes that result and either prints and gives an exit status, or
 * returns -1 to let the program start. UsageText is separate text, so it has to be kept in step
 * with the options parsed here.
 */
#include "app/core/app_options.h"

#include <cstdio>

namespace app {

AppOptions ParseOptions(const std::vector<std::string>& args) {
  AppOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--port") {
      if (i + 1 >= args.size()) {
        o.error = "--port needs a device path";
        return o;
      }
      // Moving i past the path keeps it from being read as an option itself: --port --demo stores
      // --demo as a path.
      o.ports.push_back(args[++i]);
    } else if (a.rfind("--port=", 0) == 0) {
      o.ports.push_back(a.substr(7));
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--automation") {
      o.automation = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a.rfind('-', 0) == 0 && a.rfind("-platform", 0) != 0 && a.rfind("-style", 0) != 0) {
      // Words without a leading dash, and words starting with -platform or -style, match no branch
      // and are passed over without an error.
      o.error = "unknown option " + a;
      return o;
    }
  }
  // Ten paths have the indices 0 to 9, which ExtraPortCom turns into 50 down to 41.
  if (o.ports.size() > 10) o.error = "at most 10 --port paths";
  return o;
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " [--demo] [--port PATH]...\n"
         "\n"
         "QOR Datalogger: records a KTR18 pressure gauge attached through a CP210x\n"
         "USB-to-UART bridge. The bridge's port is found by itself.\n"
         "\n"
         "Options:\n"
         "  --demo        start the built-in simulated gauge and connect to it\n"
#ifdef _WIN32
         "  --port COMn   also accept COMn (or another serial device's path) as a\n"
         "                gauge port while it exists; may be given up to 10 times\n"
#else
         "  --port PATH   also accept PATH (a serial device or pseudo-terminal) as a\n"
         "                gauge port while it exists; may be given up to 10 times\n"
#endif
         "  --automation  take commands on standard input (used by the tests and the\n"
         "                screenshot script; see app/core/automation_commands.h)\n"
         "  --help        show this text and exit\n"
         "  --version     show the version and exit\n"
         "\n"
         "Files: memo.log in the working directory (language, run headers and samples).\n"
         "\n"
         "Exit status: 0 when the window was closed (also when the CAN adapter library\n"
         "could not be loaded, after saying so); 2 for a command line that is not\n"
         "understood; 3 when the simulated gauge could not be started.\n";
}

int AnswerWithoutWindow(const AppOptions& options, const std::string& program) {
  // The error is tested first, so --help followed by an unknown option gives 2, not 0.
  if (!options.error.empty()) {
    (void)std::fprintf(stderr, "%s\n%s", options.error.c_str(), UsageText(program).c_str());  // exits 2 either way
    return 2;
  }
  if (options.help) {
    (void)std::fputs(UsageText(program).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s 1.0.0\n", program.c_str());
    return 0;
  }
  return -1;
}

}  // namespace app
