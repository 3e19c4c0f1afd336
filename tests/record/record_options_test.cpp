/*
 * Turns command lines into RecordOptions and compares the filled fields, or a piece of the error
 * text, with what is expected. Args builds the argument vector, ParseRecordArgs reads it, and the
 * tests look at its result, the options and the error together. Smaller groups exercise helpers
 * next to the parser: the usage text, the cutting of a status line, the gauge's name and the
 * broker URL. The files and brokers named in the arguments are not set up by the tests, so parsing
 * has to work on the text alone. The broker options are tested for refusal on Windows and for
 * their parsed values elsewhere.
 */
#include "tools/recorder/record_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/recorder/outputs.h"

namespace {

using recorder::ParseRecordArgs;
using recorder::RecordOptions;

// Puts the program name at index 0, as in argv, so the first option is at index 1 and its value at
// index 2. Args({}) is therefore one element long, not empty.
std::vector<std::string> Args(std::initializer_list<const char*> a) {
  std::vector<std::string> v{"qor-record"};
  v.insert(v.end(), a.begin(), a.end());
  return v;
}

TEST(RecordOptions, DefaultsAreStandardOutputPsiEveryReadingNoLimits) {
  RecordOptions o;
  std::string error;
  ASSERT_TRUE(ParseRecordArgs(Args({}), &o, &error)) << error;
  EXPECT_EQ(o.port, "");
  // Units are held as codes; 2 is Psi, as the table in UnitNamesInAnyLetterCase shows.
  EXPECT_EQ(o.unit, 2);
  EXPECT_EQ(o.every, 1u);
  EXPECT_FALSE(o.trigger.has_value());
  // Zero stands for no limit here and in durationMs. That is why a typed --samples 0 or --duration
  // 0 is refused further down: it would otherwise read as unlimited.
  EXPECT_EQ(o.samples, 0u);
  EXPECT_EQ(o.durationMs, 0u);
  EXPECT_EQ(o.csv, "-");
  EXPECT_EQ(o.log, "");
  EXPECT_FALSE(o.quiet);
}

// One command line mixes "--name value" with "--name=value", so a parser that loses its place
// after either form would misread the options behind it.
TEST(RecordOptions, EveryOptionTakesItsValueInBothSpellings) {
  RecordOptions o;
  std::string error;
  ASSERT_TRUE(ParseRecordArgs(Args({"--port", "/dev/ttyUSB3", "--unit=kg/cm2", "--every", "4", "--samples=12",
                                    "--duration", "1.5", "--csv=out.csv", "--log", "memo.log", "-q"}),
                              &o, &error))
      << error;
  EXPECT_EQ(o.port, "/dev/ttyUSB3");
  EXPECT_EQ(o.unit, 3);
  EXPECT_EQ(o.every, 4u);
  EXPECT_EQ(o.samples, 12u);
  // Seconds with a fraction become whole milliseconds: 1.5 x 1000 = 1500.
  EXPECT_EQ(o.durationMs, 1500u);
  EXPECT_EQ(o.csv, "out.csv");
  EXPECT_EQ(o.log, "memo.log");
  EXPECT_TRUE(o.quiet);
}

TEST(RecordOptions, UnitNamesInAnyLetterCase) {
  const std::pair<const char*, int> cases[] = {{"Bar", 1}, {"psi", 2}, {"KG/CM2", 3}, {"MPa", 4}, {"kpa", 5}};
  for (const auto& [name, code] : cases) {
    RecordOptions o;
    std::string error;
    ASSERT_TRUE(ParseRecordArgs(Args({"--unit", name}), &o, &error)) << name << ": " << error;
    EXPECT_EQ(o.unit, code) << name;
  }
}

// A level of 0 is a valid trigger, so triggerMilliPsi alone does not tell whether one was given;
// the optional `trigger` is empty when it was not.
TEST(RecordOptions, TriggerLevelIsConvertedToPsiAsATriggerRunDoes) {
  // The level typed in the display unit, in thousandths of a psi, whatever the
  // order of --unit and --trigger.
  struct Case {
    std::vector<std::string> args;
    uint32_t milliPsi;
  } cases[] = {
      {Args({"--trigger", "12"}), 12000},
      {Args({"--trigger", "1.25"}), 1250},
      {Args({"--trigger", ".5"}), 500},
      {Args({"--trigger", "12."}), 12000},
      {Args({"--trigger", "0"}), 0},
      {Args({"--trigger", "1.5", "--unit", "Bar"}), 21755},  // 1500 x 14.5037738, truncated
      {Args({"--unit", "Bar", "--trigger", "1.5"}), 21755},
      {Args({"--unit", "Kpa", "--trigger", "689.47"}), 99999},  // 689470 x 0.1450377378 = 99999.16...
  };
  for (const Case& c : cases) {
    RecordOptions o;
    std::string error;
    ASSERT_TRUE(ParseRecordArgs(c.args, &o, &error)) << c.args[2] << ": " << error;
    // The message shows the first option and its value, which is the unit rather than the level in
    // the cases that start with --unit.
    EXPECT_EQ(o.triggerMilliPsi, c.milliPsi) << c.args[1] << " " << c.args[2];
  }
}

// Bad input is refused, never rounded or clamped to something near. A duration of 0.0001 s is a
// tenth of a millisecond and would shrink to 0, which means no limit. A trigger of 4294968 is
// 4294968000 thousandths, above the 32-bit maximum of 4294967295. An option at the end without a
// value and one with an empty value after "=" get different messages.
TEST(RecordOptions, WrongCommandLinesSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    // Matched anywhere in the error, so the wording around it may change without breaking the
    // test.
    const char* message;  // a part of the error
  } cases[] = {
      {Args({"--bogus"}), "unknown option --bogus"},
      {Args({"file.csv"}), "unexpected argument 'file.csv'"},
      {Args({"--port"}), "--port needs a value"},
      {Args({"--port="}), "bad value for --port"},
      {Args({"--unit", "bar2"}), "bad value for --unit: 'bar2'"},
      {Args({"--every", "0"}), "bad value for --every"},
      {Args({"--every", "-1"}), "bad value for --every"},
      {Args({"--every", "2x"}), "bad value for --every"},
      {Args({"--samples", "0"}), "bad value for --samples"},
      {Args({"--samples", "99999999999999999999"}), "bad value for --samples"},
      {Args({"--duration", "0"}), "bad value for --duration"},
      {Args({"--duration", "-5"}), "bad value for --duration"},
      {Args({"--duration", "1e3"}), "bad value for --duration"},
      {Args({"--duration", "0.0001"}), "bad value for --duration"},
      {Args({"--trigger", "1.256"}), "at most two decimals"},
      {Args({"--trigger", "-1"}), "bad value for --trigger"},
      {Args({"--trigger", "1.2.3"}), "bad value for --trigger"},
      {Args({"--trigger", "."}), "bad value for --trigger"},
      {Args({"--trigger", "4294968"}), "too large"},
      {Args({"--csv="}), "bad value for --csv"},
      {Args({"--quiet=yes"}), "--quiet takes no value"},
  };
  for (const Case& c : cases) {
    RecordOptions o;
    std::string error;
    EXPECT_FALSE(ParseRecordArgs(c.args, &o, &error)) << c.args.back();
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
  }
}

// The level in thousandths of a psi must fit in 32 bits in every unit: the
// highest level with two decimals is taken, the next one refused rather than
// clamped. (The bounds: 2^32 / (10 x factor) hundredths, from the factors.)
TEST(RecordOptions, TriggerLevelsUpToTheHighestThatFitsInPsiInEveryUnit) {
  // In Kpa the typed level's own thousandths bound it first.
  struct Case {
    const char* unit;
    const char* highest;
    const char* above;
    // A lower bound, which shows that the level was converted in full and not wrapped around. One
    // hundredth of a Bar is about 145 thousandths of a psi, so the highest Bar level lands just
    // under 4294967295. For Kpa, 4294967290 x 0.1450377378 is only about 622932339.
    uint32_t milliPsiAtLeast;
  } cases[] = {
      {"Psi", "4294967.29", "4294967.3", 4294967290u},
      {"Bar", "296127.57", "296127.58", 4294960000u},
      {"Kg/cm2", "301966.08", "301966.09", 4294960000u},
      {"Mpa", "29612.75", "29612.76", 4294960000u},
      {"Kpa", "4294967.29", "4294967.3", 622932000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    RecordOptions o;
    std::string error;
    EXPECT_TRUE(ParseRecordArgs(Args({"--unit", c.unit, "--trigger", c.highest}), &o, &error)) << error;
    EXPECT_GE(o.triggerMilliPsi, c.milliPsiAtLeast);
    // The options still hold the accepted level from the parse above, so only the result and the
    // new error are looked at.
    EXPECT_FALSE(ParseRecordArgs(Args({"--unit", c.unit, "--trigger", c.above}), &o, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
  }
  RecordOptions o;
  std::string error;
  // 300000 Bar would be 300000000 x 14.5037738 = 4351132140 thousandths of a psi. The message has
  // to name the same highest level as the Bar row of the table.
  EXPECT_FALSE(ParseRecordArgs(Args({"--unit", "Bar", "--trigger", "300000"}), &o, &error));
  EXPECT_NE(error.find("(too large: at most 296127.57 Bar)"), std::string::npos) << error;
}

TEST(RecordOptions, UsageListsEveryOption) {
  const std::string usage = recorder::UsageText();
#ifdef _WIN32
  const char* port = "--port COMn";
#else
  const char* port = "--port PATH";
#endif
  for (const char* option : {port, "--unit UNIT", "--every N", "--trigger LEVEL", "--samples N",
                             "--duration SECONDS", "--csv FILE", "--log FILE", "-q, --quiet", "-h, --help; --version",
                             "--csv-dir DIR", "--name NAME", "--wait-port"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
#ifdef _WIN32
  // Options that are refused on Windows must not be offered in its usage text either.
  EXPECT_EQ(usage.find("--mqtt"), std::string::npos);
#else
  for (const char* option : {"--mqtt URL", "--topic PREFIX", "--mqtt-user USER", "--mqtt-password-file FILE",
                             "--mqtt-cafile FILE", "--spool DIR", "--spool-limit MIB", "QOR_MQTT_PASSWORD", "  11  "})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
#endif
}

// The width counts characters, not bytes: each of the Chinese ones takes three bytes in UTF-8, so
// a width of 2 keeps six bytes and splits none of them.
TEST(StatusLine, FitColumnsCutsWholeCharacters) {
  EXPECT_EQ(recorder::FitColumns("12.5 Psi | 3 samples", 8), "12.5 Psi");
  EXPECT_EQ(recorder::FitColumns("short", 80), "short");
  EXPECT_EQ(recorder::FitColumns("壓力計 x", 2), "壓力");
  EXPECT_EQ(recorder::FitColumns("abc", 0), "");
}

// --name wins over the port. Otherwise the name is the last part of the port's path, without a
// leading "qor-gauge-"; a port without a slash, such as COM3, is taken whole, and with neither
// option the name is empty.
TEST(RecordOptions, TheGaugesNameFromNameOrFromThePort) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {Args({"--port", "/dev/qor-gauge-press1"}), "press1"},
      {Args({"--port", "/dev/ttyUSB0"}), "ttyUSB0"},
      {Args({"--port", "/dev/qor-gauge-press1", "--name", "rig2"}), "rig2"},
      {Args({"--port", "COM3"}), "COM3"},
      {Args({}), ""},
  };
  for (const auto& [args, name] : cases) {
    RecordOptions o;
    std::string error;
    ASSERT_TRUE(ParseRecordArgs(args, &o, &error)) << error;
    EXPECT_EQ(recorder::GaugeName(o), name);
  }
}

#ifdef _WIN32
// The value "x" would be no valid URL or spool limit, yet the error must be the one about Windows:
// the option is refused before its value is judged.
TEST(RecordOptions, TheBrokerOptionsAreRefusedOnWindows) {
  for (const char* option : {"--mqtt", "--topic", "--mqtt-user", "--mqtt-password-file", "--mqtt-cafile", "--spool",
                             "--spool-limit"}) {
    RecordOptions o;
    std::string error;
    EXPECT_FALSE(ParseRecordArgs(Args({"--port", "COM3", option, "x"}), &o, &error)) << option;
    EXPECT_EQ(error, std::string("option ") + option +
                         " is not available on Windows: qor-record publishes to an MQTT broker on Linux only");
  }
}
#else
// The scheme sets both TLS and the default port, 1883 or 8883. An IPv6 address needs its brackets
// in the URL but is returned without them. A single trailing slash is accepted, while a path, a
// user with a password, an upper-case scheme or a port outside 1 to 65535 is refused.
TEST(RecordOptions, BrokerUrls) {
  struct Case {
    const char* url;
    bool ok, tls;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"mqtt://broker.example", true, false, "broker.example", 1883},
      {"mqtts://broker.example", true, true, "broker.example", 8883},
      {"mqtt://10.0.0.5:1884/", true, false, "10.0.0.5", 1884},
      {"mqtts://[::1]:8884", true, true, "::1", 8884},
      {"mqtts://[::1]", true, true, "::1", 8883},
      {"mqtt://", false, false, "", 0},
      {"mqtt://host:", false, false, "", 0},
      {"mqtt://host:0", false, false, "", 0},
      {"mqtt://host:65536", false, false, "", 0},
      {"mqtt://user:pw@host", false, false, "", 0},
      {"mqtt://host/topic", false, false, "", 0},
      {"tcp://host", false, false, "", 0},
      {"MQTT://host", false, false, "", 0},
      {"mqtts://[::1", false, false, "", 0},
  };
  for (const Case& c : cases) {
    bool tls = false;
    std::string host;
    int port = 0;
    ASSERT_EQ(recorder::ParseMqttUrl(c.url, &tls, &host, &port), c.ok) << c.url;
    // For a refused URL only the result counts; what the outputs hold then is left open.
    if (!c.ok) continue;
    EXPECT_EQ(tls, c.tls) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

// First one command line with all the broker options is accepted, then options that lack a
// partner, clash or hold a bad value are refused. A gauge's name can become a topic level, so "/"
// (the level separator) is refused in --name, and a "+" (an MQTT wildcard) coming from the port's
// path is refused once --mqtt is given.
TEST(RecordOptions, BrokerOptionsAndTheirNeeds) {
  RecordOptions o;
  std::string error;
  ASSERT_TRUE(ParseRecordArgs(Args({"--port", "/dev/qor-gauge-p1", "--mqtt", "mqtts://b:8884", "--topic", "plant/p1",
                                    "--mqtt-user", "u", "--mqtt-password-file", "pw", "--mqtt-cafile", "ca.pem",
                                    "--spool", "q", "--spool-limit", "16", "--csv-dir", "runs", "--wait-port"}),
                              &o, &error))
      << error;
  EXPECT_EQ(o.mqttHost, "b");
  EXPECT_EQ(o.mqttPort, 8884);
  EXPECT_TRUE(o.mqttTls);
  EXPECT_EQ(o.topic, "plant/p1");
  EXPECT_EQ(o.spoolLimitMiB, 16u);
  EXPECT_EQ(o.csvDir, "runs");
  EXPECT_TRUE(o.waitPort);

  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {Args({"--mqtt", "mqtt://b"}), "--mqtt needs --port or --name"},
      {Args({"--name", "a", "--topic", "t"}), "--topic needs --mqtt"},
      {Args({"--name", "a", "--spool", "q"}), "--spool needs --mqtt"},
      {Args({"--name", "a", "--mqtt", "mqtt://b", "--mqtt-password-file", "pw"}), "--mqtt-password-file needs --mqtt-user"},
      {Args({"--name", "a", "--mqtt", "mqtt://b", "--mqtt-cafile", "ca"}), "--mqtt-cafile needs an mqtts:// broker"},
      {Args({"--name", "a", "--mqtt", "mqtt://b", "--topic", "a/+/c"}), "bad value for --topic"},
      {Args({"--name", "a/b"}), "bad value for --name"},
      {Args({"--port", "/dev/qor-gauge-a+b", "--mqtt", "mqtt://b"}), "cannot be a topic level"},
      {Args({"--csv-dir", "d"}), "--csv-dir needs --port or --name"},
      {Args({"--name", "a", "--csv-dir", "d", "--csv", "x.csv"}), "--csv and --csv-dir cannot be given together"},
      {Args({"--wait-port"}), "--wait-port needs --port"},
      {Args({"--name", "a", "--mqtt", "mqtt://b", "--spool-limit", "0"}), "bad value for --spool-limit"},
  };
  for (const auto& [args, message] : refused) {
    // Fresh options for each case, so that nothing accepted in an earlier one, such as a name, can
    // meet a need that should be reported.
    RecordOptions r;
    EXPECT_FALSE(ParseRecordArgs(args, &r, &error)) << message;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}
#endif

}  // namespace
