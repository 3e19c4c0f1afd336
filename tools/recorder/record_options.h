// qor-record's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recorder {

struct RecordOptions {
  std::string port;                     // empty: the first CP210x bridge found
  int unit = 2;                         // display unit code, 1..5 (Psi)
  uint32_t every = 1;                   // store every Nth reading
  std::optional<std::string> trigger;   // the level as typed, in the display unit
  uint32_t triggerMilliPsi = 0;         // that level in thousandths of a psi
  uint64_t samples = 0;                 // stop after this many samples; 0: no limit
  uint64_t durationMs = 0;              // stop after this long; 0: no limit
  std::string csv = "-";                // "-": standard output
  std::string log;                      // empty: no log file
  bool quiet = false, help = false, version = false;
};

// Parses args (args[0] is the program name). On failure returns false with a
// message in *error that names the option and what is wrong with its value.
bool ParseRecordArgs(const std::vector<std::string>& args, RecordOptions* out, std::string* error);

std::string UsageText();
std::string VersionText();

}  // namespace recorder
