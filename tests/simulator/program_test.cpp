// qor-gauge-sim as a program: its command line, its first output line, stdin
// commands, signals, timed events and target mode, on real ptys. Real time
// passes here; every wait has a generous deadline and nothing measures time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firmware/target_constants.h"
#include "sim_test_util.h"
#include "tools/simulator/options.h"
#include "tools/simulator/target_bridge.h"

namespace {

using simtest::Child;
using simtest::crlfLines;
using simtest::FdReader;

const std::string kProgram = QOR_GAUGE_SIM_BIN;

std::string linkTarget(const std::string& link) {
  std::error_code ec;
  auto t = std::filesystem::read_symlink(link, ec);
  return ec ? "" : t.string();
}
bool linkExists(const std::string& link) {
  return std::filesystem::exists(std::filesystem::symlink_status(link));
}
auto hasText(const std::string& text) {
  return [text](const std::string& s) { return s.find(text) != std::string::npos; };
}
auto atLeastLines(std::size_t n) {
  return [n](const std::string& s) { return crlfLines(s).size() >= n; };
}

struct ProgramTest : ::testing::Test {
  simtest::TempDir dir;
  std::string link = dir.file("gauge");
  std::string script = dir.file("script.txt");
  void SetUp() override { std::ofstream(script) << "12.345psi\n-0.050psi\n"; }
  std::vector<std::string> args(std::vector<std::string> extra) {
    std::vector<std::string> a{kProgram, "--link", link, "--script", script, "--period", "20", "--power-on-delay", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

TEST_F(ProgramTest, HelpAndBadCommandLines) {
  {
    Child c;
    ASSERT_TRUE(c.spawn({kProgram, "--help"}));
    ASSERT_TRUE(c.out.untilEnded());
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(c.exitCode(), sim::kExitOk);
    EXPECT_NE(c.out.data.find("--unplug-after"), std::string::npos);
    EXPECT_NE(c.out.data.find("Exit codes"), std::string::npos);
  }
  const std::vector<std::vector<std::string>> bad = {
      {kProgram, "--period", "zero"},
      {kProgram, "--script", dir.file("missing.txt")},
      {kProgram, "--target", "--fault", "melt"},
  };
  for (const auto& a : bad) {
    Child c;
    ASSERT_TRUE(c.spawn(a));
    ASSERT_TRUE(c.wait()) << a[1];
    EXPECT_EQ(c.exitCode(), sim::kExitUsage) << a[1];
    EXPECT_EQ(c.out.data, "");  // no path line: nothing was set up
  }
}

TEST_F(ProgramTest, PathLineLinkUnplugReplugAndQuit) {
  const std::string pathFile = dir.file("path.txt");
  Child c;
  ASSERT_TRUE(c.spawn(args({"--path-file", pathFile})));
  const std::string path = c.readLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  EXPECT_EQ(linkTarget(link), path);
  std::string fromFile;
  std::ifstream(pathFile) >> fromFile;
  EXPECT_EQ(fromFile, path);

  FdReader r;
  r.fd = simtest::openSlave(link);
  ASSERT_GE(r.fd, 0);
  ASSERT_TRUE(r.until(atLeastLines(3)));
  auto lines = crlfLines(r.data);
  EXPECT_EQ(lines[0], " 400METER\r\n");
  EXPECT_EQ(lines[1], "12.345psi\r\n");
  EXPECT_EQ(lines[2], "-0.050psi\r\n");

  ASSERT_TRUE(c.say("unplug"));
  EXPECT_TRUE(r.untilEnded());
  ::close(r.fd);

  ASSERT_TRUE(c.say("replug"));
  const std::string path2 = c.readLine();
  ASSERT_EQ(path2.rfind("/dev/pts/", 0), 0u) << path2;
  EXPECT_EQ(linkTarget(link), path2);
  std::ifstream(pathFile) >> fromFile;
  EXPECT_EQ(fromFile, path2);
  FdReader r2;
  r2.fd = simtest::openSlave(link);
  ASSERT_GE(r2.fd, 0);
  ASSERT_TRUE(r2.until(atLeastLines(2)));
  EXPECT_EQ(crlfLines(r2.data)[0], " 400METER\r\n");

  ASSERT_TRUE(c.say("quit"));
  ASSERT_TRUE(c.wait());
  EXPECT_EQ(c.exitCode(), sim::kExitOk);
  EXPECT_FALSE(linkExists(link));
  EXPECT_TRUE(r2.untilEnded());
  ::close(r2.fd);
}

TEST_F(ProgramTest, SignalsStopItCleanly) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    Child c;
    ASSERT_TRUE(c.spawn(args({})));
    ASSERT_FALSE(c.readLine().empty());
    ASSERT_TRUE(linkExists(link));
    ::kill(c.pid, sig);
    ASSERT_TRUE(c.wait()) << sig;
    EXPECT_EQ(c.exitCode(), sim::kExitOk) << sig;
    EXPECT_FALSE(linkExists(link)) << sig;
  }
}

TEST_F(ProgramTest, EndOfInputStopsItOnlyWhenAsked) {
  {
    Child c;
    ASSERT_TRUE(c.spawn(args({"--quit-on-eof"})));
    ASSERT_FALSE(c.readLine().empty());
    c.closeStdin();
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(c.exitCode(), sim::kExitOk);
  }
  {
    // Without the option the gauge goes on after its input ends, also when it
    // was started with no standard input at all.
    for (bool withStdin : {true, false}) {
      Child c;
      ASSERT_TRUE(c.spawn(args({}), withStdin));
      ASSERT_FALSE(c.readLine().empty());
      c.closeStdin();
      FdReader r;
      r.fd = simtest::openSlave(link);
      ASSERT_GE(r.fd, 0);
      EXPECT_TRUE(r.until(atLeastLines(3))) << withStdin;
      EXPECT_EQ(::waitpid(c.pid, nullptr, WNOHANG), 0);
      ::close(r.fd);
      ::kill(c.pid, SIGTERM);
      ASSERT_TRUE(c.wait());
      EXPECT_EQ(c.exitCode(), sim::kExitOk);
    }
  }
}

TEST_F(ProgramTest, TimedUnplugAndReplug) {
  Child c;
  ASSERT_TRUE(c.spawn(args({"--unplug-after", "1500", "--replug-after", "300"})));
  const std::string path = c.readLine();
  ASSERT_FALSE(path.empty());
  FdReader r;
  r.fd = simtest::openSlave(link);
  ASSERT_GE(r.fd, 0);
  EXPECT_TRUE(r.untilEnded());  // the timed unplug
  ::close(r.fd);
  const std::string path2 = c.readLine();  // the timed replug
  ASSERT_FALSE(path2.empty());
  EXPECT_EQ(linkTarget(link), path2);
  FdReader r2;
  r2.fd = simtest::openSlave(link);
  ASSERT_GE(r2.fd, 0);
  EXPECT_TRUE(r2.until(hasText(" 400METER\r\n")));
  ::close(r2.fd);
}

TEST_F(ProgramTest, TimedPowerCycleSendsTheRangeLineAgain) {
  Child c;
  ASSERT_TRUE(c.spawn(args({"--power-on", "start", "--power-cycle-after", "1500", "--off-for", "100"})));
  ASSERT_FALSE(c.readLine().empty());
  FdReader r;
  r.fd = simtest::openSlave(link);
  ASSERT_GE(r.fd, 0);
  // Opened after the first power-on or not, the power cycle brings a range line.
  EXPECT_TRUE(r.until(hasText(" 400METER\r\n12.345psi\r\n")));
  ::close(r.fd);
}

TEST_F(ProgramTest, ItStopsWhenItsParentDies) {
  // A middle process starts the simulator and ends; the simulator is handed to
  // another parent and must stop. Its standard output closing tells us so.
  int outPipe[2];
  ASSERT_EQ(::pipe(outPipe), 0);
  pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    pid_t simPid = ::fork();
    if (simPid == 0) {
      ::dup2(outPipe[1], 1);
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      const std::vector<std::string> a = args({"--no-stdin"});
      std::vector<char*> argv;
      for (const auto& s : a) argv.push_back(const_cast<char*>(s.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (simPid < 0) ::_exit(1);
    std::ofstream(dir.file("sim.pid")) << simPid;
    // Leave only once the simulator runs (its link is there), so that it
    // knows this process as its parent.
    auto d = simtest::deadlineIn(simtest::kTimeoutMs);
    while (!linkExists(link) && simtest::msLeft(d) > 0) ::usleep(5000);
    ::_exit(0);
  }
  ::close(outPipe[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(middle, &status, 0), middle);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  FdReader out;
  out.fd = outPipe[0];
  const bool ended = out.untilEnded();  // every writer of the pipe is gone: the simulator ended
  EXPECT_TRUE(ended);
  EXPECT_EQ(out.data.rfind("/dev/pts/", 0), 0u) << out.data;
  ::close(outPipe[0]);
  if (!ended) {
    pid_t pid = 0;
    std::ifstream(dir.file("sim.pid")) >> pid;
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

// A framed packet: 5A, length, command, parameters, XOR, 69.
std::string Packet(uint8_t command, const std::string& params) {
  std::string p("\x5A", 1);
  p += static_cast<char>(params.size() + 3);
  p += static_cast<char>(command);
  p += params;
  uint8_t x = 0;
  for (std::size_t i = 1; i < p.size(); ++i) x ^= static_cast<uint8_t>(p[i]);
  p += static_cast<char>(x);
  p += 'i';
  return p;
}
std::string Le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A 128-byte image with its length and a checksum taken from `seed` stamped
// into the header (the field summed as 0).
std::string StampedBlock(uint32_t seed) {
  std::string b(128, '\0');
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 37 + 11);
  b.replace(20, 4, Le32(128));
  b.replace(32, 4, Le32(0));
  uint32_t sum = seed;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    const auto* w = reinterpret_cast<const uint8_t*>(b.data() + i);
    sum ^= static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 | static_cast<uint32_t>(w[2]) << 16 |
           static_cast<uint32_t>(w[3]) << 24;
  }
  b.replace(32, 4, Le32(sum));
  return b;
}

TEST_F(ProgramTest, TargetModeAnswersTheUpdateAndReturnsToTheGauge) {
  Child c;
  ASSERT_TRUE(c.spawn(args({"--target"}), true, true));
  ASSERT_FALSE(c.readLine().empty());
  FdReader r;
  r.fd = simtest::openSlave(link);
  ASSERT_GE(r.fd, 0);
  ASSERT_TRUE(r.until(atLeastLines(2)));
  auto exchange = [&r](const std::string& request, const std::string& reply) {
    if (::write(r.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    if (!r.until(hasText(reply))) return false;
    r.data.erase(0, r.data.find(reply) + reply.size());
    return true;
  };

  // The probe takes the target into its boot loader and is answered.
  const std::string probe("\x5A\x03\xA1\xA2\x69", 5);
  ASSERT_TRUE(exchange(probe, probe));

  // From now on only packets come: a read request's reply arrives with no
  // gauge line before it.
  const std::string read0("\x5A\x07\xA4\x00\x00\x00\x00\xA3\x69", 9);
  ASSERT_EQ(::write(r.fd, read0.data(), read0.size()), 9);
  ASSERT_TRUE(r.until([](const std::string& s) { return s.size() >= 137; }));  // L = 3 + 132, L + 2 bytes
  EXPECT_EQ(r.data.substr(0, 3), std::string("\x5A\x87\xA4", 3));
  EXPECT_EQ(r.data.substr(136, 1), "i");
  EXPECT_EQ(r.data.substr(0, 137).find("\r\n"), std::string::npos);
  r.data.erase(0, 137);

  // An image stamped with another seed: the run commands (the PC sends two)
  // leave the boot loader in ISP mode, and it says why, once.
  const std::string run = Packet(0xA5, "QORRUN");
  const std::string writeAck = Packet(0xA3, ""), eraseAck = Packet(0xA2, "");
  ASSERT_TRUE(exchange(Packet(0xA3, Le32(0) + StampedBlock(firmware::kChecksumSeed ^ 0x00010000u)), writeAck));
  const std::string runsThenProbe = run + run + probe;
  ASSERT_EQ(::write(r.fd, runsThenProbe.data(), runsThenProbe.size()), static_cast<ssize_t>(runsThenProbe.size()));
  ASSERT_TRUE(r.until(hasText(probe)));
  EXPECT_EQ(r.data, probe) << "only the probe's answer, no gauge line";
  r.data.clear();
  const std::string notice = "the application is not started";
  ASSERT_TRUE(c.err.until(hasText("checksum"))) << c.err.data;
  EXPECT_EQ(c.err.data.find(notice), c.err.data.rfind(notice)) << c.err.data;

  // The right stamp: the run command brings the gauge back with its range line.
  ASSERT_TRUE(exchange(Packet(0xA2, Le32(0) + Le32(0)), eraseAck));
  ASSERT_TRUE(exchange(Packet(0xA3, Le32(0) + StampedBlock(firmware::kChecksumSeed)), writeAck));
  ASSERT_EQ(::write(r.fd, run.data(), run.size()), static_cast<ssize_t>(run.size()));
  ASSERT_TRUE(r.until(hasText(" 400METER\r\n12.345psi\r\n")));
  EXPECT_EQ(r.data.rfind(" 400METER\r\n", 0), 0u) << "nothing before the range line";
  ::close(r.fd);
  ASSERT_TRUE(c.say("quit"));
  ASSERT_TRUE(c.wait());
  EXPECT_EQ(c.exitCode(), sim::kExitOk);
  c.err.pump(0);
  EXPECT_EQ(c.err.data.find(notice), c.err.data.rfind(notice)) << c.err.data;
}

}  // namespace
