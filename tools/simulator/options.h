// Command line of qor-gauge-sim.
#pragma once
#include <string>
#include <vector>

#include "simulator.h"
#include "target_bridge.h"

namespace sim {

// Exit codes of the program.
constexpr int kExitOk = 0;       // stopped on request (quit, signal, end of commands, parent gone)
constexpr int kExitFailure = 1;  // the pty, the link or the path file could not be set up
constexpr int kExitUsage = 2;    // bad command line, unreadable or empty script

struct ProgramOptions {
  SimOptions sim;             // commandFd and watchParent are filled in by the program
  TargetSettings target;
  std::string scriptPath;     // --script; loaded by the program into sim.lines.script
  bool help = false;
  bool verbose = false;
  bool readStdin = true;      // false with --no-stdin
  bool watchParent = true;    // false with --no-parent-watch
};

// Parses the arguments after the program name. On failure returns false with
// a message naming the offending option.
bool parseArgs(const std::vector<std::string>& args, ProgramOptions* out, std::string* error);

// The --help text.
std::string usageText();

}  // namespace sim
