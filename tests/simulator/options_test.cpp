/*
 * Checks how an argument list turns into a ProgramOptions and how bad input is turned down.
 * parseArgs returns true with the options filled in, or false with an error text that names an
 * option; checkTargetSettings does the same for fault descriptions and quotes the one it refuses.
 * The tests work on values in memory, and a script path is only stored, not opened. The help text
 * is searched for the option names.
 */
#include "tools/simulator/options.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// The list holds no program name, so an empty one stands for a start without options.
TEST(SimulatorOptions, DefaultsMakeA400BarGaugeThatWaitsForTheOpen) {
  ProgramOptions o;
  std::string error;
  ASSERT_TRUE(parseArgs({}, &o, &error)) << error;
  EXPECT_EQ(o.sim.lines.rangeBar, 400u);
  EXPECT_EQ(o.sim.lines.unit, Unit::Bar);
  EXPECT_EQ(o.sim.lines.periodMs, 100u);
  EXPECT_EQ(o.sim.lines.decimals, 3);
  EXPECT_EQ(o.sim.powerOn, PowerOnPolicy::OnOpen);
  EXPECT_TRUE(o.readStdin);
  EXPECT_TRUE(o.watchParent);
  EXPECT_FALSE(o.sim.quitOnEof);
  EXPECT_FALSE(o.target.enabled);
  EXPECT_FALSE(o.sim.unplugAfterMs);
}

TEST(SimulatorOptions, EveryOptionReachesItsField) {
  ProgramOptions o;
  std::string error;
  // Both spellings are covered, value as the next argument and value after an equals sign. A next
  // argument is taken as the value even if it begins with a dash, as -1.5 does. --target has to be
  // present for --isp-delay and --fault, and --unplug-after for --replug-after.
  ASSERT_TRUE(parseArgs({"--link", "/tmp/g", "--path-file=/tmp/p", "--range", "250", "--unit", "mpa",
                         "--decimals", "2", "--period", "50", "--wave", "square", "--amplitude", "-1.5",
                         "--offset", "2e1", "--wave-period", "800", "--script", "s.txt", "--power-on", "manual",
                         "--power-on-delay", "0", "--power-cycle-after", "3000", "--off-for", "700",
                         "--unplug-after", "5000", "--replug-after", "900", "--quit-on-eof", "--no-stdin",
                         "--no-parent-watch", "-v", "--target", "--isp-delay", "1500", "--start-in-isp",
                         "--seed", "9", "--fault", "drop:A3:1,2", "--fault", "read-length:131",
                         "--no-input-pacing"},
                        &o, &error))
      << error;
  EXPECT_EQ(o.sim.linkPath, "/tmp/g");
  EXPECT_EQ(o.sim.pathFile, "/tmp/p");
  EXPECT_EQ(o.sim.lines.rangeBar, 250u);
  EXPECT_EQ(o.sim.lines.unit, Unit::MPa);
  EXPECT_EQ(o.sim.lines.decimals, 2);
  EXPECT_EQ(o.sim.lines.periodMs, 50u);
  EXPECT_EQ(o.sim.lines.wave.shape, Shape::Square);
  // Exact comparison is fine here, since -1.5 and 20 have exact binary forms.
  EXPECT_EQ(o.sim.lines.wave.amplitude, -1.5);
  EXPECT_EQ(o.sim.lines.wave.offset, 20.0);
  EXPECT_EQ(o.sim.lines.wave.periodMs, 800u);
  EXPECT_EQ(o.scriptPath, "s.txt");
  EXPECT_EQ(o.sim.powerOn, PowerOnPolicy::Manual);
  // Zero is a valid delay, while a period of zero is refused.
  EXPECT_EQ(o.sim.powerOnDelayMs, 0u);
  EXPECT_EQ(o.sim.powerCycleAfterMs, 3000u);
  EXPECT_EQ(o.sim.offForMs, 700u);
  EXPECT_EQ(o.sim.unplugAfterMs, 5000u);
  EXPECT_EQ(o.sim.replugAfterMs, 900u);
  EXPECT_TRUE(o.sim.quitOnEof);
  EXPECT_FALSE(o.readStdin);
  EXPECT_FALSE(o.watchParent);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.target.enabled);
  EXPECT_EQ(o.target.ispDelayMs, 1500u);
  EXPECT_TRUE(o.target.startInIsp);
  EXPECT_EQ(o.target.seed, 9u);
  // A repeated --fault adds to the list in the order given, and the comma inside a description
  // does not split it.
  EXPECT_EQ(o.target.faults, (std::vector<std::string>{"drop:A3:1,2", "read-length:131"}));
  EXPECT_FALSE(o.sim.paceInput);
}

TEST(SimulatorOptions, BadCommandLinesAreRefusedWithTheOptionNamed) {
  // The rows cover an unknown option, a missing or empty value, trailing characters, numbers out
  // of range, unknown names and a value given to a plain switch. The last three are options that
  // need another one: a lone --replug-after is named itself, whereas --isp-delay and --fault
  // without --target must bring up --target.
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"--range"}, "--range"},
      {{"--range", "0"}, "--range"},
      {{"--range", "12x"}, "--range"},
      {{"--decimals", "7"}, "--decimals"},
      {{"--period", "0"}, "--period"},
      {{"--period", "-5"}, "--period"},
      {{"--unit", "kpa"}, "--unit"},
      {{"--wave", "saw"}, "--wave"},
      {{"--amplitude", "nan"}, "--amplitude"},
      {{"--offset", "1e10"}, "--offset"},
      {{"--power-on", "later"}, "--power-on"},
      {{"--link="}, "--link"},
      {{"--verbose=yes"}, "--verbose"},
      {{"--replug-after", "100"}, "--replug-after"},
      {{"--isp-delay", "100"}, "--target"},
      {{"--fault", "drop:A3:1"}, "--target"},
  };
  for (const auto& c : cases) {
    // Fresh options and a fresh error for each row keep an earlier message from satisfying the
    // search below.
    ProgramOptions o;
    std::string error;
    EXPECT_FALSE(parseArgs(c.args, &o, &error)) << c.args[0];
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

TEST(SimulatorOptions, HelpListsEveryOptionAndTheExitCodes) {
  const std::string help = usageText();
  // This list is kept by hand, so a new option is covered only once it is added here.
  for (const char* opt : {"--link", "--path-file", "--range", "--unit", "--decimals", "--period", "--wave",
                          "--amplitude", "--offset", "--wave-period", "--script", "--power-on", "--power-on-delay",
                          "--power-cycle-after", "--off-for", "--unplug-after", "--replug-after", "--target",
                          "--isp-delay", "--start-in-isp", "--never-isp", "--seed", "--fault", "--no-input-pacing",
                          "--quit-on-eof", "--no-stdin", "--no-parent-watch", "--verbose", "--help", "Exit codes"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
}

// The word before the first colon picks the kind of fault, and the rest is checked by that kind's
// own rules. Counts for drop start at 1, a share of 1.5 is too large, stuck takes a hexadecimal
// address but no negative one, and read-length accepts 133 but not 141.
TEST(SimulatorOptions, FaultDescriptionsAreChecked) {
  std::string error;
  TargetSettings good;
  good.faults = {"drop:A3:1,2", "drop-share:A4:0.25", "corrupt-read:3", "corrupt-share:0.1", "stuck:0x4080,17",
                 "read-length:133"};
  EXPECT_TRUE(checkTargetSettings(good, &error)) << error;
  for (const char* bad : {"drop:A3", "drop:A3:0", "drop:XYZ:1", "drop-share:A4:1.5", "corrupt-read:",
                          "stuck:-1", "read-length:141", "melt"}) {
    TargetSettings s;
    s.faults = {bad};
    // The error string is shared by the whole test, so it is emptied before each bad description.
    error.clear();
    EXPECT_FALSE(checkTargetSettings(s, &error)) << bad;
    // The message has to contain the complete description, which tells the user which of several
    // --fault options was wrong.
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sim
