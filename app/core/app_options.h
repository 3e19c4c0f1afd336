// The program's command line.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace app {

struct AppOptions {
  std::vector<std::string> ports;  // --port PATH: reported by the scan as a bridge
  bool demo = false;               // --demo: start the simulated gauge
  bool help = false;
  bool version = false;
  bool automation = false;  // --automation: commands on standard input (tests, screenshots)
  std::string error;  // not empty: the command line was not understood
};

AppOptions ParseOptions(const std::vector<std::string>& args);
std::string UsageText(const std::string& program);

// Answers what the command line asks without the window: an error (usage on
// standard error, exit 2), --help or --version (on standard output, exit 0).
// Returns -1 when the program is to start.
int AnswerWithoutWindow(const AppOptions& options, const std::string& program);

// COM number given to the n-th --port path (0-based): COM50 downward.
inline int ExtraPortCom(std::size_t n) { return 50 - static_cast<int>(n); }

}  // namespace app
