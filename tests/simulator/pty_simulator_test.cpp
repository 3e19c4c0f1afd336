// The simulator library on real pseudo-terminals, driven in the test's own
// thread. Real time passes here, so every wait has a generous deadline and the
// checks look at what arrived, never at how long it took.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/clock.h"
#include "sim_test_util.h"
#include "tools/simulator/simulator.h"

namespace sim {
namespace {

using simtest::crlfLines;
using simtest::FdReader;

// Puts one simulator, its real clock and its temp folder together for a test. The members are
// destroyed in reverse order, so the simulator goes before the clock it was built with and before
// the folder that holds its link. The path callback captures this, so a Rig has to stay where it
// was built.
struct Rig {
  platform::SystemClock clock;
  simtest::TempDir dir;
  std::unique_ptr<Simulator> sim;
  std::vector<std::string> paths;
  std::string link;

  // The options come by value because the link path is overwritten here and an empty script gets
  // three known readings; a test that sets its own script keeps it. The callback is installed
  // before any start(), so the first path is recorded too.
  explicit Rig(SimOptions o, std::unique_ptr<TargetHook> target = nullptr) {
    link = dir.file("gauge");
    o.linkPath = link;
    if (o.lines.script.empty()) o.lines.script = {"1.000BAR", "2.000BAR", "3.000BAR"};
    sim = std::make_unique<Simulator>(o, clock, std::move(target));
    sim->onPathChanged = [this](const std::string& p) { paths.push_back(p); };
  }
  // A reading every 20 ms and no wait before power-on keep the real-time tests short. The power-on
  // policy stays at its default, and tests that need another one set it on the result.
  static SimOptions fast() {
    SimOptions o;
    o.lines.periodMs = 20;
    o.powerOnDelayMs = 0;
    return o;
  }
  // Runs the simulator and reads the client side until done holds.
  bool until(FdReader& r, const std::function<bool(const std::string&)>& done, int timeoutMs = simtest::kTimeoutMs) {
    auto d = simtest::deadlineIn(timeoutMs);
    while (!done(r.data) && simtest::msLeft(d) > 0) {
      // Simulator and client share this thread, so the simulator has to be stepped before each
      // read. The read waits 0 ms: blocking there would hold up the very code that produces the
      // bytes.
      sim->step(5);
      r.pump(0);
    }
    return done(r.data);
  }
  // For conditions on the simulator's own state, when no client has to be read. The condition is
  // checked once more after the loop, so a change made by the last step still counts.
  bool stepUntil(const std::function<bool()>& done, int timeoutMs = simtest::kTimeoutMs) {
    auto d = simtest::deadlineIn(timeoutMs);
    while (!done() && simtest::msLeft(d) > 0) sim->step(5);
    return done();
  }
  // Gives an empty string when the link is missing or is not a symbolic link; the error_code
  // overload keeps that from throwing.
  std::string linkTarget() const {
    std::error_code ec;
    auto t = std::filesystem::read_symlink(link, ec);
    return ec ? "" : t.string();
  }
};

// Counts complete lines, so a reading cut off in the middle of a transfer does not satisfy it.
auto atLeastLines(std::size_t n) {
  return [n](const std::string& s) { return crlfLines(s).size() >= n; };
}

TEST(PtySimulator, RangeLineAndReadingsReachTheClient) {
  Rig rig(Rig::fast());
  std::string error;
  ASSERT_TRUE(rig.sim->start(&error)) << error;
  ASSERT_EQ(rig.paths.size(), 1u);
  EXPECT_EQ(rig.linkTarget(), rig.paths[0]);
  EXPECT_EQ(rig.sim->slavePath(), rig.paths[0]);

  FdReader r;
  r.fd = simtest::openSlave(rig.link);
  ASSERT_GE(r.fd, 0);
  // Five lines are the range line, the three script readings and the first reading again, which
  // shows that the script starts over at its end.
  ASSERT_TRUE(rig.until(r, atLeastLines(5)));
  const auto lines = crlfLines(r.data);
  EXPECT_EQ(lines[0], " 400METER\r\n");
  EXPECT_EQ(lines[1], "1.000BAR\r\n");
  EXPECT_EQ(lines[2], "2.000BAR\r\n");
  EXPECT_EQ(lines[3], "3.000BAR\r\n");
  EXPECT_EQ(lines[4], "1.000BAR\r\n");
  ::close(r.fd);
}

TEST(PtySimulator, UnplugEndsTheClientAndReplugMovesTheLink) {
  Rig rig(Rig::fast());
  std::string error;
  ASSERT_TRUE(rig.sim->start(&error)) << error;
  FdReader first;
  first.fd = simtest::openSlave(rig.link);
  ASSERT_GE(first.fd, 0);
  ASSERT_TRUE(rig.until(first, atLeastLines(2)));

  ASSERT_TRUE(rig.sim->handleCommandLine("unplug", &error)) << error;
  EXPECT_FALSE(rig.sim->plugged());
  EXPECT_EQ(rig.sim->slavePath(), "");
  // This wait does not step the simulator, so the old pty must already have been closed inside the
  // unplug command.
  EXPECT_TRUE(first.untilEnded());  // end-of-file or EIO on the old slave side
  // symlink_status looks at the link itself. A plain exists() follows it and would also report
  // false for a link left dangling.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(rig.link)));

  ASSERT_TRUE(rig.sim->handleCommandLine("replug", &error)) << error;
  ASSERT_EQ(rig.paths.size(), 2u);
  EXPECT_EQ(rig.linkTarget(), rig.paths[1]);
  FdReader second;
  second.fd = simtest::openSlave(rig.link);
  ASSERT_GE(second.fd, 0);
  ASSERT_TRUE(rig.until(second, atLeastLines(2)));
  const auto lines = crlfLines(second.data);
  EXPECT_EQ(lines[0], " 400METER\r\n");  // plugged in again: powered up again
  EXPECT_EQ(lines[1], "1.000BAR\r\n");
  ::close(first.fd);
  ::close(second.fd);

  ASSERT_TRUE(rig.sim->handleCommandLine("quit", &error));
  EXPECT_TRUE(rig.sim->stopping());
  // Quit has already been requested, so run() has to return at once with 0 instead of serving on;
  // afterwards the link is gone.
  EXPECT_EQ(rig.sim->run(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(rig.link)));
}

TEST(PtySimulator, LinesSentWhileNobodyListensAreLost) {
  SimOptions o = Rig::fast();
  o.powerOn = PowerOnPolicy::AtStart;
  Rig rig(o);
  std::string error;
  ASSERT_TRUE(rig.sim->start(&error)) << error;
  // Readings are counted as sent even with no client. Once three have gone, the range line that
  // comes before them has gone too.
  ASSERT_TRUE(rig.stepUntil([&] { return rig.sim->device().readingsSent() >= 3; }));
  FdReader r;
  r.fd = simtest::openSlave(rig.link);
  ASSERT_GE(r.fd, 0);
  ASSERT_TRUE(rig.until(r, atLeastLines(3)));
  // A range line here would mean that old output was kept for the late client, or that opening the
  // port powered the gauge up again.
  EXPECT_EQ(r.data.find("METER"), std::string::npos) << r.data;
  ::close(r.fd);
}

TEST(PtySimulator, PowerAndSendCommands) {
  SimOptions o = Rig::fast();
  o.powerOn = PowerOnPolicy::Manual;
  Rig rig(o);
  std::string error;
  ASSERT_TRUE(rig.sim->start(&error)) << error;
  FdReader r;
  r.fd = simtest::openSlave(rig.link);
  ASSERT_GE(r.fd, 0);
  ASSERT_TRUE(rig.stepUntil([&] { return rig.sim->clientPresent(); }));
  // With the manual policy a client on the port does not switch the gauge on; the on command below
  // does.
  EXPECT_FALSE(rig.sim->device().powered());

  // The first space ends the command word and the second belongs to the text, so the client gets "
  // 12.5psi" with a line ending added: 10 bytes. The hex command adds its 5 bytes as they are,
  // which makes the 15 waited for.
  ASSERT_TRUE(rig.sim->handleCommandLine("send  12.5psi", &error)) << error;
  ASSERT_TRUE(rig.sim->handleCommandLine("HEX 5a 03 a1 a2 69", &error)) << error;
  ASSERT_TRUE(rig.until(r, [](const std::string& s) { return s.size() >= 15; }));
  EXPECT_EQ(r.data, " 12.5psi\r\nZ\x03\xA1\xA2i");

  ASSERT_TRUE(rig.sim->handleCommandLine("on", &error));
  // The sent text is already line one. The hex bytes have no line ending, so they run into the
  // range line as line two, and line three is the first reading.
  ASSERT_TRUE(rig.until(r, atLeastLines(3)));
  ASSERT_TRUE(rig.sim->handleCommandLine("off", &error));
  EXPECT_FALSE(rig.sim->device().powered());
  // Drops the first range line, so that the one found next can only come from the second power-on.
  r.data.clear();
  ASSERT_TRUE(rig.sim->handleCommandLine("on", &error));
  ASSERT_TRUE(rig.until(r, [](const std::string& s) { return s.find(" 400METER\r\n") != std::string::npos; }));

  // In order: an odd number of digits, characters that are not hex, no bytes at all, an unknown
  // command, and an argument where none is taken. The error is emptied each time so that every
  // case must set its own message.
  for (const char* bad : {"hex 5", "hex zz", "hex", "dance", "on now"}) {
    error.clear();
    EXPECT_FALSE(rig.sim->handleCommandLine(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  ::close(r.fd);
}

// Answers every byte 'P' with "ok".
struct EchoTarget : TargetHook {
  // Keeps every byte received, so a test can also check those that get no reply.
  std::string got;
  std::string receive(const std::string& bytes, uint64_t) override {
    got += bytes;
    std::string reply;
    for (char c : bytes)
      if (c == 'P') reply += "ok";
    return reply;
  }
  bool ispActive() const override { return false; }
  void powerLost() override {}
};

TEST(PtySimulator, BytesFromTheClientReachTheTargetAndRepliesComeBack) {
  auto target = std::make_unique<EchoTarget>();
  // Ownership moves into the simulator below; this pointer stays usable as long as the rig lives.
  EchoTarget* t = target.get();
  SimOptions o = Rig::fast();
  o.powerOn = PowerOnPolicy::Manual;
  Rig rig(o, std::move(target));
  std::string error;
  ASSERT_TRUE(rig.sim->start(&error)) << error;
  FdReader r;
  r.fd = simtest::openSlave(rig.link);
  ASSERT_GE(r.fd, 0);
  ASSERT_TRUE(rig.sim->handleCommandLine("on", &error));
  ASSERT_TRUE(rig.until(r, atLeastLines(1)));
  ASSERT_EQ(::write(r.fd, "xPyP", 4), 4);
  // Of "xPyP" only the two P bytes are answered, which gives "okok" with no gauge line in between.
  ASSERT_TRUE(rig.until(r, [](const std::string& s) { return s.find("okok") != std::string::npos; }));
  EXPECT_EQ(t->got, "xPyP");
  ::close(r.fd);
}

TEST(PtySimulator, PowerOnWaitsForAClientThatKeepsThePortOpen) {
  // Time is a fake clock here; only the pty is real.
  platform::FakeClock clock;
  simtest::TempDir dir;
  SimOptions o;
  o.linkPath = dir.file("gauge");
  o.powerOnDelayMs = 300;
  Simulator s(o, clock);
  std::string error;
  ASSERT_TRUE(s.start(&error)) << error;
  s.step(0);
  EXPECT_FALSE(s.clientPresent());

  int fd = simtest::openSlave(o.linkPath);
  ASSERT_GE(fd, 0);
  clock.advance(20);
  s.step(0);
  ASSERT_TRUE(s.clientPresent());
  ::close(fd);  // gone again before the delay is over
  clock.advance(100);
  s.step(0);
  EXPECT_FALSE(s.clientPresent());
  // The whole 300 ms pass after the client has left and the gauge stays off: a client that closes
  // early cancels the pending power-on.
  clock.advance(300);
  s.step(0);
  EXPECT_FALSE(s.device().powered());

  fd = simtest::openSlave(o.linkPath);
  ASSERT_GE(fd, 0);
  clock.advance(20);
  s.step(0);
  ASSERT_TRUE(s.clientPresent());
  // The delay counts anew from the step that noticed the second client: still off after 299 ms, on
  // at exactly 300.
  clock.advance(299);
  s.step(0);
  EXPECT_FALSE(s.device().powered());
  clock.advance(1);
  s.step(0);
  EXPECT_TRUE(s.device().powered());
  ::close(fd);
}

TEST(PtySimulator, ALinkPathHoldingAFileIsRefused) {
  Rig rig(Rig::fast());
  { std::ofstream(rig.link) << "precious"; }
  std::string error;
  // start() must fail without touching the file, since replacing it with a link would destroy the
  // user's data.
  EXPECT_FALSE(rig.sim->start(&error));
  EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
  std::ifstream in(rig.link);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
}

}  // namespace
}  // namespace sim
