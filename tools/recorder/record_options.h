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

  std::string name;           // --name; otherwise taken from --port (GaugeName)
  std::string csvDir;         // --csv-dir: a CSV of its own per start in this folder
  bool waitPort = false;      // --wait-port: a missing --port at the start is waited for
  // The broker (Linux only).
  std::string mqttUrl;        // as given; empty: no broker
  bool mqttTls = false;       // mqtts://
  std::string mqttHost;
  int mqttPort = 0;
  std::string topic;          // --topic; empty: qor/HOSTNAME/NAME
  std::string mqttUser, mqttPasswordFile, mqttCafile;
  std::string spool;          // --spool; empty: under the user's state folder
  uint64_t spoolLimitMiB = 256;
};

// The gauge's name: --name, or the last part of --port without a leading
// "qor-gauge-" (/dev/qor-gauge-press1 -> press1, /dev/ttyUSB0 -> ttyUSB0);
// empty when neither is given.
std::string GaugeName(const RecordOptions& o);

// Parses mqtt://host[:port] and mqtts://host[:port] (a host may be [IPv6]).
bool ParseMqttUrl(const std::string& url, bool* tls, std::string* host, int* port);

// Parses args (args[0] is the program name). On failure returns false with a
// message in *error that names the option and what is wrong with its value.
bool ParseRecordArgs(const std::vector<std::string>& args, RecordOptions* out, std::string* error);

std::string UsageText();
std::string VersionText();

}  // namespace recorder
