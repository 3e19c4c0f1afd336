// qor-flash end to end: the flasher runs against the target's boot loader,
// played by sim::TargetModel. On POSIX systems the flasher runs in a thread
// against the slave side of a pseudo-terminal while the test serves the
// master side; on Windows, which has no pseudo-terminals, it runs over the
// tools' serial port interface with a port that hands every write to the
// target at once, on a fake clock.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "firmware/firmware_image.h"
#include "flash_check.h"
#include "test_support.h"
#include "platform/clock.h"
#include "platform/polled_serial.h"
#include "tools/flasher/flasher.h"
#include "tools/simulator/target_model.h"

#ifndef _WIN32
#include "platform/posix/serial_port_posix.h"
#endif

namespace {

// Where the flasher finds no serial port, and a device that is none.
#ifdef _WIN32
const std::string kMissingPort = "COM250";
const std::string kNotSerial = "NUL";
#else
const std::string kMissingPort = ::testing::TempDir() + "no-such-tty";
const std::string kNotSerial = "/dev/null";
#endif


std::string ReadAll(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

std::string WriteHex(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct FlashRun {
  int code = -1;
  std::string out, err;
};

#ifdef _WIN32

// The target behind the tools' serial port interface: every write reaches it
// at once and its reply is received at the next poll; a poll without a reply
// lets its wait pass on the clock.
class TargetPort : public platform::PolledSerialPort {
 public:
  TargetPort(sim::TargetModel& target, platform::FakeClock& clock, std::function<bool()> hook)
      : target_(target), clock_(clock), hook_(std::move(hook)) {}
  bool start(const std::string&, std::string*) override {
    open_ = true;
    return true;
  }
  void stop() override { open_ = false; }
  bool isOpen() const override { return open_; }
  void write(const uint8_t* data, std::size_t n) override {
    if (!open_) return;
    const std::vector<uint8_t> reply = target_.receive(data, n, clock_.ms);
    inbox_.insert(inbox_.end(), reply.begin(), reply.end());
    if (hook_ && !hook_()) gone_ = true;
  }
  // Bytes that never leave once the run command was sent (a bridge that
  // stopped taking them), and the line errors the port reports.
  std::size_t stuckAfterRun = 0;
  platform::LineErrors errors;
  std::size_t pendingOutput() const override { return target_.runCommands() >= 2 ? stuckAfterRun : 0; }
  platform::LineErrors lineErrors() const override { return errors; }
  void poll(int maxWaitMs) override {
    if (gone_ && open_) {
      stop();
      if (onGone) onGone();
      return;
    }
    if (!open_ || inbox_.empty()) {
      clock_.advance(static_cast<uint32_t>(maxWaitMs > 0 ? maxWaitMs : 1));
      return;
    }
    std::vector<uint8_t> bytes;
    bytes.swap(inbox_);
    clock_.advance(1);
    if (onReceive) onReceive(bytes.data(), bytes.size());
  }

 private:
  sim::TargetModel& target_;
  platform::FakeClock& clock_;
  std::function<bool()> hook_;
  std::vector<uint8_t> inbox_;
  bool open_ = false, gone_ = false;
};

// Runs qor-flash with `args` (program name added) against `target`. `hook`
// runs on the target's side after every chunk; returning false unplugs the
// port (the device goes away).
FlashRun FlashAgainst(sim::TargetModel& target, std::vector<std::string> args, std::atomic<bool>* interrupt = nullptr,
                      std::function<bool()> hook = nullptr, bool progressBar = false,
                      std::function<void(TargetPort&)> setup = nullptr) {
  platform::FakeClock clock;
  TargetPort port(target, clock, std::move(hook));
  if (setup) setup(port);
  args.insert(args.begin(), "qor-flash");
  args.push_back("COM9");
  FlashRun run;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  flasher::FlasherIo io;
  io.out = out;
  io.err = err;
  io.interrupt = interrupt;
  io.progressBar = progressBar;
  io.port = &port;
  io.clock = &clock;
  run.code = flasher::RunFlasher(args, io);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  std::fclose(out);
  std::fclose(err);
  return run;
}

#else

uint32_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Runs qor-flash with `args` (program name added) against a pty whose master
// side `target` serves. `hook` runs on the target's side after every chunk;
// returning false closes the master (the device goes away).
FlashRun FlashAgainst(sim::TargetModel& target, std::vector<std::string> args, std::atomic<bool>* interrupt = nullptr,
                      std::function<bool()> hook = nullptr, bool progressBar = false) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  args.insert(args.begin(), "qor-flash");
  args.push_back(slave);

  FlashRun run;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::atomic<bool> done{false};
  std::thread flasher([&] {
    flasher::FlasherIo io;
    io.out = out;
    io.err = err;
    io.interrupt = interrupt;
    io.progressBar = progressBar;
    run.code = flasher::RunFlasher(args, io);
    done = true;
  });

  bool open = true;
  while (!done) {
    if (!open) {
      ::usleep(2000);
      continue;
    }
    pollfd p{master, POLLIN, 0};
    ::poll(&p, 1, 5);
    uint8_t buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) {
      if (p.revents & POLLHUP) ::usleep(1000);  // the slave is not open (yet, or any more)
      continue;
    }
    const std::vector<uint8_t> reply = target.receive(buf, static_cast<std::size_t>(n), NowMs());
    for (std::size_t off = 0; off < reply.size();) {
      const ssize_t w = ::write(master, reply.data() + off, reply.size() - off);
      if (w > 0) {
        off += static_cast<std::size_t>(w);
      } else {
        pollfd q{master, POLLOUT, 0};
        ::poll(&q, 1, 5);
        if (q.revents & (POLLHUP | POLLERR)) break;
      }
    }
    if (hook && !hook()) {
      ::close(master);
      open = false;
    }
  }
  flasher.join();
  // The flasher may have finished between two reads: what it wrote last (the
  // run commands) is still waiting on the master side.
  while (open) {
    uint8_t buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    target.receive(buf, static_cast<std::size_t>(n), NowMs());
  }
  if (open) ::close(master);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  std::fclose(out);
  std::fclose(err);
  return run;
}

#endif

sim::TargetOptions Small() {
  sim::TargetOptions o;
  o.flashSize = 0x20000;
  return o;
}

}  // namespace

TEST(Flasher, UpdatesTheTargetOverASerialLine) {
  const std::vector<uint8_t> data = fwtest::BootableFirmwareBytes(0x4000, 21);
  const std::string hex = WriteHex("qor_flash_ok.hex", fwtest::HexFor(0x4000, data));
  firmware::FirmwareImage img;
  ASSERT_TRUE(firmware::PrepareImage(img, hex).ready);

  sim::TargetOptions o = Small();
  o.ispEntryDelayMs = 200;  // answers only once probes have come for a while
  o.dropReplyNth[0xA3] = {7};
  sim::TargetModel target(o);
  FlashRun r = FlashAgainst(target, {hex});
  EXPECT_EQ(r.code, flasher::kExitOk) << r.err;
  EXPECT_NE(r.err.find("waiting for the target to enter ISP mode"), std::string::npos) << r.err;
  // One reply is dropped: at least one retry (more only if the machine is slow).
  EXPECT_NE(r.out.find("128 of 128 verified, "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("128 of 128 verified, 0 retries"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" retries, 0 given up"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("update complete"), std::string::npos);
  EXPECT_TRUE(std::equal(img.data() + 0x4000, img.data() + 0x8000, target.flash().begin()));
  EXPECT_EQ(target.runCommands(), 2);
  EXPECT_TRUE(target.ranApplication());
  std::remove(hex.c_str());
}

TEST(Flasher, BlocksThatNeverVerifyGiveExitCode7) {
  const std::string hex = WriteHex("qor_flash_bad_read.hex", fwtest::HexFor(0x4000, fwtest::FirmwareBytes(0x800)));
  sim::TargetOptions o = Small();
  o.startInIspMode = true;
  o.readReplyLength = 131;
  sim::TargetModel target(o);
  FlashRun r = FlashAgainst(target, {"-q", hex});
  EXPECT_EQ(r.code, flasher::kExitGivenUp);
  EXPECT_NE(r.out.find("0 of 16 verified, 25 retries, 16 given up"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("16 blocks could not be verified"), std::string::npos) << r.err;
  EXPECT_EQ(target.runCommands(), 2);
}

TEST(Flasher, ProgressStaysWithinAHundredPercentForAnImageOffTheBlockGrid) {
  // ImageMin 0x4010, ImageEnd 0x4100: the second block ends 16 bytes past the
  // image's end.
  const std::string hex =
      WriteHex("qor_flash_offgrid.hex", fwtest::HexFor(0x4010, fwtest::BootableFirmwareBytes(0x70)));
  for (bool bar : {false, true}) {
    SCOPED_TRACE(bar ? "progress bar" : "progress lines");
    sim::TargetOptions o = Small();
    o.startInIspMode = true;
    sim::TargetModel target(o);
    FlashRun r = FlashAgainst(target, {hex}, nullptr, nullptr, bar);
    EXPECT_EQ(r.code, flasher::kExitOk) << r.err;
    std::vector<int> shown;
    const std::regex percent(R"((\d+)%)");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), percent); it != std::sregex_iterator(); ++it)
      shown.push_back(std::stoi((*it)[1]));
    ASSERT_FALSE(shown.empty()) << r.err;
    for (int pct : shown) EXPECT_LE(pct, 100) << r.err;
    EXPECT_EQ(shown.back(), 100) << r.err;
    EXPECT_TRUE(target.ranApplication());
  }
  std::remove(hex.c_str());
}

// The exit code and the summary must say what the target's flash holds.
TEST(Flasher, ExitCodeAndSummaryAgreeWithTheFlash) {
  struct Case {
    const char* name;
    uint32_t start;
    std::size_t size;
    std::vector<uint32_t> stuck;
    std::vector<uint32_t> dropWriteReplies;
    int code;
    const char* summary;
    std::vector<uint32_t> unverified;  // image offsets of the blocks the flash does not hold
  };
  const Case cases[] = {
      // A worn byte in the block at 0x4790; after it is given up, a lost
      // write reply restarts the page at 0x4800, on another block grid.
      {"OffTheBlockGrid", 0x4010, 0xFF0, {0x785}, {162}, flasher::kExitGivenUp, "31 of 32 verified, ", {0x4790}},
      // The erase at 0x4800 wipes relative 0x400..0x7FF, written before it.
      {"OffThePage", 0x4080, 0xF80, {}, {}, flasher::kExitOk, "31 of 31 verified, ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = fwtest::BootableFirmwareBytes(c.size, 23);
    const std::string hex = WriteHex("qor_flash_agrees.hex", fwtest::HexFor(c.start, data));
    firmware::FirmwareImage img;
    ASSERT_TRUE(firmware::PrepareImage(img, hex).ready);
    for (uint32_t worn : c.stuck) ASSERT_NE(img.at(c.start + worn), 0xFF);
    sim::TargetOptions o = Small();
    o.startInIspMode = true;
    o.stuckOffsets = c.stuck;
    if (!c.dropWriteReplies.empty()) o.dropReplyNth[0xA3] = c.dropWriteReplies;
    sim::TargetModel target(o);
    FlashRun r = FlashAgainst(target, {"-q", hex});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    EXPECT_EQ(fwtest::Offsets(fwtest::BlocksNotOnFlash(target.flash(), img)), fwtest::Offsets(c.unverified));
    if (c.unverified.empty()) {
      EXPECT_NE(r.out.find("update complete"), std::string::npos) << r.out;
      EXPECT_TRUE(target.ranApplication()) << target.refusal();
    } else {
      EXPECT_NE(r.out.find(std::to_string(c.unverified.size()) + " given up"), std::string::npos) << r.out;
      char at[16];
      std::snprintf(at, sizeof at, "0x%X", static_cast<unsigned>(c.unverified[0]));
      EXPECT_NE(r.err.find(std::string("unverified blocks at image offsets ") + at), std::string::npos) << r.err;
      EXPECT_FALSE(target.ranApplication());
    }
    std::remove(hex.c_str());
  }
}

// A file whose header checksum field is not 0 is flashed as it is, with a
// warning: the simulated boot loader then refuses to start it.
TEST(Flasher, WarnsWhenTheFilesChecksumFieldIsNotZero) {
  for (uint32_t field : {0u, 0x00C0FFEEu}) {
    SCOPED_TRACE(field);
    std::vector<uint8_t> data = fwtest::BootableFirmwareBytes(0x100, 5);
    for (int i = 0; i < 4; ++i) data[32 + i] = static_cast<uint8_t>(field >> (8 * i));
    const std::string hex = WriteHex("qor_flash_field.hex", fwtest::HexFor(0x4000, data));
    sim::TargetOptions o = Small();
    o.startInIspMode = true;
    sim::TargetModel target(o);
    FlashRun r = FlashAgainst(target, {"-q", hex});
    EXPECT_EQ(r.code, flasher::kExitOk) << r.err;
    const bool warned = r.err.find("warning: the header's checksum field (image bytes 32..35) holds 0x00C0FFEE") !=
                        std::string::npos;
    EXPECT_EQ(warned, field != 0) << r.err;
    EXPECT_EQ(target.ranApplication(), field == 0) << target.refusal();
    std::remove(hex.c_str());
  }
}

TEST(Flasher, InterruptStopsBetweenBlocksWithoutStartingTheApplication) {
  const std::string hex = WriteHex("qor_flash_cancel.hex", fwtest::HexFor(0x4000, fwtest::FirmwareBytes(0x2000)));
  sim::TargetOptions o = Small();
  o.startInIspMode = true;
  sim::TargetModel target(o);
  std::atomic<bool> interrupt{false};
  FlashRun r = FlashAgainst(target, {hex}, &interrupt, [&] {
    if (target.commandsReceived(0xA3) >= 5) interrupt = true;
    return true;
  });
  EXPECT_EQ(r.code, flasher::kExitCancelled) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos);
  EXPECT_LT(target.commandsReceived(0xA3), 10u);
  EXPECT_EQ(target.commandsReceived(0xA5), 0u);
  EXPECT_TRUE(target.ispActive());
}

TEST(Flasher, APortThatGoesAwayGivesExitCode9) {
  const std::string hex = WriteHex("qor_flash_gone.hex", fwtest::HexFor(0x4000, fwtest::FirmwareBytes(0x2000)));
  sim::TargetOptions o = Small();
  o.startInIspMode = true;
  sim::TargetModel target(o);
  FlashRun r = FlashAgainst(target, {"-q", hex}, nullptr, [&] { return target.commandsReceived(0xA3) < 3; });
  EXPECT_EQ(r.code, flasher::kExitPortLost) << r.err;
  EXPECT_NE(r.err.find("went away"), std::string::npos);
}

#ifdef _WIN32
// The end of an update: last bytes that did not leave the port within the
// drain's 2 s are reported (the run command may not have arrived), and so
// are the line's errors, as a fault of the line; the update's result stands.
TEST(Flasher, ADrainThatTimesOutAndLineErrorsAreReported) {
  const std::string hex = WriteHex("qor_flash_drain.hex", fwtest::HexFor(0x4000, fwtest::BootableFirmwareBytes(0x100, 5)));
  sim::TargetOptions o = Small();
  o.startInIspMode = true;
  struct Case {
    std::size_t stuck;
    platform::LineErrors errors;
    bool drainSaid, errorsSaid;
  } cases[] = {
      {0, {}, false, false},
      {37, {}, true, false},
      {0, {3, 1, 0, 0, 0}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stuck);
    sim::TargetModel target(o);
    FlashRun r = FlashAgainst(target, {"-q", hex}, nullptr, nullptr, false, [&](TargetPort& port) {
      port.stuckAfterRun = c.stuck;
      port.errors = c.errors;
    });
    EXPECT_EQ(r.code, flasher::kExitOk) << r.err;
    EXPECT_EQ(r.err.find("qor-flash: warning: 37 bytes had not left the serial port after 2 s") != std::string::npos,
              c.drainSaid)
        << r.err;
    EXPECT_EQ(r.err.find("qor-flash: errors on the line (3 overrun, 1 framing)") != std::string::npos, c.errorsSaid)
        << r.err;
  }
  std::remove(hex.c_str());
}
#endif

TEST(Flasher, FileAndCommandLineErrorsHaveTheirOwnCodes) {
  const std::string noEnd = WriteHex("qor_flash_noend.hex", fwtest::HexFor(0x4000, fwtest::FirmwareBytes(256), false));
  const std::string onlyEof = WriteHex("qor_flash_eof.hex", fwtest::Eof());
  const std::string good = WriteHex("qor_flash_good.hex", fwtest::HexFor(0x4000, fwtest::FirmwareBytes(256)));
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string says;
  } rows[] = {
      {{"qor-flash"}, flasher::kExitUsage, "a HEX file and a serial device are needed"},
      {{"qor-flash", "--bogus", good, kNotSerial}, flasher::kExitUsage, "unknown option --bogus"},
      {{"qor-flash", noEnd, kNotSerial}, flasher::kExitBadFile, "no end-of-file record"},
      {{"qor-flash", ::testing::TempDir() + "missing.hex", kNotSerial}, flasher::kExitBadFile, "cannot be opened"},
      {{"qor-flash", onlyEof, kNotSerial}, flasher::kExitBadImage, "header signatures"},
      {{"qor-flash", good, kMissingPort}, flasher::kExitPortOpen, "cannot open " + kMissingPort},
      {{"qor-flash", good, kNotSerial}, flasher::kExitPortOpen, "not a serial device"},
  };
  for (const Row& row : rows) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    flasher::FlasherIo io;
    io.out = out;
    io.err = err;
    EXPECT_EQ(flasher::RunFlasher(row.args, io), row.code) << row.says;
    const std::string e = ReadAll(err);
    EXPECT_NE(e.find(row.says), std::string::npos) << e;
    std::fclose(out);
    std::fclose(err);
  }
  // The address warning alone is not fatal: the run goes on to the port.
  const std::string moved = WriteHex("qor_flash_moved.hex", fwtest::HexFor(0x4800, fwtest::FirmwareBytes(256)));
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  flasher::FlasherIo io;
  io.out = out;
  io.err = err;
  EXPECT_EQ(flasher::RunFlasher({"qor-flash", moved, kNotSerial}, io), flasher::kExitPortOpen);
  EXPECT_NE(ReadAll(err).find("warning: the image starts at offset 0x4800"), std::string::npos);
  std::fclose(out);
  std::fclose(err);
  for (const std::string& p : {noEnd, onlyEof, good, moved}) std::remove(p.c_str());
}

#ifndef _WIN32
// What the port still holds when the update ends (the run commands) must reach
// the line before the port is closed.
TEST(PosixSerial, DrainSendsEverythingQueuedBeforeTheCloseAndGivesUpWhenNobodyReads) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  platform::PosixSerialPort port;
  std::string error;
  ASSERT_TRUE(port.start(::ptsname(master), &error)) << error;

  // More than the terminal buffers: with nobody reading, part stays queued.
  std::vector<uint8_t> data(256 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  port.write(data.data(), data.size());
  ASSERT_GT(port.pendingOutput(), 0u);
  EXPECT_FALSE(port.drain(50));
  EXPECT_TRUE(port.isOpen());

  std::vector<uint8_t> got;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    uint8_t buf[4096];
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      ::poll(&p, 1, 5);
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
  });
  EXPECT_TRUE(port.drain(20000));
  EXPECT_EQ(port.pendingOutput(), 0u);
  port.stop();
  // The terminal may still hand over its last bytes after the close.
  for (int i = 0; i < 200 && got.size() < data.size(); ++i) ::usleep(5000);
  stop = true;
  reader.join();
  ::close(master);
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes arrived";
}
#endif
