// qor-record's run over the tools' serial port interface, with a fake port
// that plays the gauge and a fake clock: an unplugged port is waited for and
// the recording goes on in the same files, a port that cannot be opened ends
// the run before a file is touched, the bridge scan picks the port, and
// --duration and Ctrl-C end the run within one wait of the port.
#include "tools/recorder/record_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/polled_serial.h"
#include "tests/recording/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using recording_test::readFile;
using recording_test::TempDir;

// The fields of every CSV row after the header.
std::vector<std::vector<std::string>> CsvRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  std::string row;
  std::getline(in, row);  // the header
  while (std::getline(in, row)) {
    std::vector<std::string> fields;
    std::istringstream r(row.substr(0, row.size() - 1));  // without the CR
    for (std::string f; std::getline(r, f, ',');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// "sample pressure unit" of every row.
std::vector<std::string> Samples(const std::string& csv) {
  std::vector<std::string> samples;
  for (const auto& f : CsvRows(csv)) samples.push_back(f.size() == 5 ? f[0] + " " + f[3] + " " + f[4] : "?");
  return samples;
}

// A recorder whose port, scan, pauses and clock the test drives. Every poll
// of the open port runs the next step of `device`; when there is none, the
// poll's wait passes without bytes.
struct Rig {
  platform::FakeClock clock;
  platform::FakePolledSerialPort port;
  platform::FakeDeviceScanner scanner;
  std::atomic<bool> interrupt{false};
  platform::DeviceScanner* scan = &scanner;
  std::deque<std::function<void()>> device;
  int longestWaitMs = 0;
  TempDir streams;  // standard output and error
  std::FILE* out = std::fopen(streams.file("out.txt").c_str(), "w+b");
  std::FILE* err = std::fopen(streams.file("err.txt").c_str(), "w+b");

  Rig() {
    port.step = [this](int maxWaitMs) {
      longestWaitMs = std::max(longestWaitMs, maxWaitMs);
      if (!device.empty()) {
        auto next = std::move(device.front());
        device.pop_front();
        next();
        clock.advance(100);  // a reading every 100 ms
      } else {
        clock.advance(static_cast<uint32_t>(maxWaitMs));
      }
    };
  }
  ~Rig() {
    std::fclose(out);
    std::fclose(err);
  }

  int run(std::vector<std::string> args) {
    recorder::RecorderIo io;
    io.out = out;
    io.err = err;
    io.clock = &clock;
    io.port = &port;
    io.scanner = scan;
    io.interrupt = &interrupt;
    io.pause = [this](uint32_t ms) {
      longestWaitMs = std::max(longestWaitMs, static_cast<int>(ms));
      clock.advance(ms);
    };
    args.insert(args.begin(), "qor-record");
    return recorder::RunRecorder(args, io);
  }
  void sends(const std::string& bytes) {
    device.push_back([this, bytes] { port.receive(bytes); });
  }
  std::string errText() {
    std::fflush(err);
    return readFile(streams.file("err.txt"));
  }
};

TEST(RecordSession, AnUnpluggedPortIsAwaitedAndTheRecordingGoesOnInTheSameFiles) {
  TempDir dir;
  const std::string csv = dir.file("run.csv"), log = dir.file("run.log");
  Rig rig;
  rig.sends(" 400METER\r\n");
  rig.sends("100.000BAR\r\n");
  rig.sends("1000.5psi\r\n12.3");  // a line cut short by the unplug
  rig.device.push_back([&] {
    // Gone for four attempts: twice not there, once held by another program.
    rig.port.startFailures = {ENOENT, EBUSY, ENOENT, ENOENT};
    rig.port.unplug();
  });
  rig.sends("777psi\r\n");
  rig.sends("-0.125psi\r\n");
  const uint32_t start = rig.clock.ms;

  EXPECT_EQ(rig.run({"--port", "COM7", "--samples", "4", "--csv", csv, "--log", log, "-q"}), recorder::kExitOk);

  const std::string err = rig.errText();
  EXPECT_EQ(rig.port.opened, (std::vector<std::string>{"COM7", "COM7"}));
  EXPECT_NE(err.find("COM7 went away; waiting for it to come back"), std::string::npos) << err;
  EXPECT_NE(err.find("cannot open COM7: fake failure " + std::to_string(EBUSY) + "; still waiting"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("fake failure " + std::to_string(ENOENT)), std::string::npos) << "an absent port is what is awaited";
  EXPECT_NE(err.find("COM7 is back; recording goes on"), std::string::npos) << err;
  // Five attempts half a second apart after the unplug.
  EXPECT_GE(rig.clock.ms - start, 2500u);

  // The rows go on in the same files, numbered on, and "12.3" is not glued
  // to "777psi".
  EXPECT_EQ(Samples(readFile(csv)),
            (std::vector<std::string>{"0 1450.377 Psi", "1 1000.5 Psi", "2 777.0 Psi", "3 -0.125 Psi"}));
  const std::string logText = readFile(log);
  EXPECT_NE(logText.find("METER(Bar)= 400 \r\n1450.377 Psi\r\n1000.5 Psi\r\n777.0 Psi\r\n-0.125 Psi\r\n"),
            std::string::npos)
      << logText;
}

TEST(RecordSession, APortThatCannotBeOpenedAtTheStartEndsTheRunBeforeAnyFileIsTouched) {
  for (int failure : {EBUSY, ENOENT}) {
    SCOPED_TRACE(failure);
    TempDir dir;
    const std::string csv = dir.file("old.csv"), log = dir.file("new.log");
    recording_test::writeFile(csv, "rows of an earlier run\r\n");
    Rig rig;
    rig.port.startFailures = {failure};
    EXPECT_EQ(rig.run({"--port", "COM3", "--csv", csv, "--log", log}), recorder::kExitPortOpen);
    EXPECT_NE(rig.errText().find("qor-record: cannot open COM3"), std::string::npos);
    EXPECT_EQ(readFile(csv), "rows of an earlier run\r\n");
    EXPECT_FALSE(std::filesystem::exists(log));
  }
}

// The present USB devices: a mouse, and from the third scan on the bridge.
class BridgePluggedInLater : public platform::DeviceScanner {
 public:
  int scans = 0;
  std::optional<std::vector<platform::UsbDeviceName>> presentUsbDevices() override {
    std::vector<platform::UsbDeviceName> devices = {{"USB Input Device", "USB Input Device"}};
    if (++scans >= 3)
      devices.push_back({"Silicon Labs CP210x USB to UART Bridge (COM7)", "CP2102 USB to UART Bridge Controller"});
    return devices;
  }
};

TEST(RecordSession, WithoutAPortTheScanFindsTheBridgeAndOpensItsComPort) {
  TempDir dir;
  Rig rig;
  BridgePluggedInLater scanner;
  rig.scan = &scanner;
  rig.sends("12.5psi\r\n");
  EXPECT_EQ(rig.run({"--samples", "1", "--csv", dir.file("scan.csv")}), recorder::kExitOk);
#ifdef _WIN32
  const std::string com7 = "COM7";
#else
  const std::string com7 = "/dev/ttyUSB6";  // ttyUSB0 is COM1
#endif
  EXPECT_EQ(rig.port.opened, std::vector<std::string>{com7});
  EXPECT_EQ(scanner.scans, 3);
  const std::string err = rig.errText();
  EXPECT_NE(err.find("waiting for a CP210x bridge to be plugged in"), std::string::npos) << err;
  EXPECT_NE(err.find("recording from " + com7), std::string::npos) << err;
  EXPECT_EQ(Samples(readFile(dir.file("scan.csv"))), std::vector<std::string>{"0 12.5 Psi"});
}

// The end comes at the next look after the port's wait: no wait is longer
// than a quarter of a second, so a user's Ctrl-C is seen within one.
TEST(RecordSession, DurationAndInterruptEndTheRunWithinOneWait) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t interruptAtMs;  // 0: never
    const char* reason;
    uint32_t endsByMs;
  } cases[] = {
      {"duration", {"--duration", "10"}, 0, "(--duration reached)", 10000},
      {"Ctrl-C", {}, 3000, "(stopped)", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Rig rig;
    auto args = c.args;
    for (const char* a : {"--port", "COM4", "--csv"}) args.push_back(a);
    args.push_back(dir.file("out.csv"));
    const uint32_t start = rig.clock.ms;
    // A reading now and then; the flag is set between two polls.
    for (int i = 0; i < 400; ++i) rig.device.push_back([&rig, &c, start, i] {
      if (i % 3 == 0) rig.port.receive("12.5psi\r\n");
      if (c.interruptAtMs && rig.clock.ms - start >= c.interruptAtMs) rig.interrupt = true;
    });
    EXPECT_EQ(rig.run(args), recorder::kExitOk);
    EXPECT_NE(rig.errText().find(c.reason), std::string::npos) << rig.errText();
    EXPECT_GE(rig.clock.ms - start, c.endsByMs);
    EXPECT_LE(rig.clock.ms - start, c.endsByMs + 250);
    EXPECT_LE(rig.longestWaitMs, 250);
    EXPECT_FALSE(rig.port.isOpen());
  }
}

// A log named by a spelling of the CSV's path that only its creation
// resolves: once both files exist they are found to be one, what the run
// created is removed again, and it ends as a wrong command line.
TEST(RecordSession, ALogThatTurnsOutToBeTheCsvOnceCreatedEndsTheRunAndLeavesNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("longfoldername"));
  const std::string csv = dir.file("longfoldername") + (dir.file("x").find('\\') != std::string::npos ? "\\" : "/") +
                          "s.csv";
  struct Case {
    const char* name;
    std::string log;
  };
  std::vector<Case> cases;
#ifdef _WIN32
  cases = {{"\\\\?\\", "\\\\?\\" + csv}, {"\\\\.\\", "\\\\.\\" + csv}, {"a trailing dot", csv + "."}};
  // The folder's short 8.3 name, where the file system has one.
  wchar_t shortName[MAX_PATH] = {};
  const std::wstring longFolder = std::filesystem::path(dir.file("longfoldername")).wstring();
  const DWORD n = GetShortPathNameW(longFolder.c_str(), shortName, MAX_PATH);
  if (n > 0 && n < MAX_PATH && std::wstring(shortName) != longFolder)
    cases.push_back({"an 8.3 name", std::filesystem::path(shortName).string() + "\\s.csv"});
  else
    std::fprintf(stderr, "note: no short 8.3 name for %s here; that case is not run\n", csv.c_str());
#else
  // A link whose target is not there yet (so that the two paths differ as
  // texts and as canonical paths before the run).
  std::filesystem::create_symlink(csv, dir.file("link.log"));
  cases = {{"a dangling link", dir.file("link.log")}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.sends("12.5psi\r\n");
    EXPECT_EQ(rig.run({"--port", "COM4", "--samples", "1", "--csv", csv, "--log", c.log}), recorder::kExitUsage);
    const std::string err = rig.errText();
    EXPECT_NE(err.find("qor-record: --csv and --log name the same file (" + c.log + ")"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(csv));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("longfoldername")),
                            std::filesystem::directory_iterator()),
              0);
  }
}

// The log cannot be written any more (its folder is gone) after two samples:
// the CSV ends on the same sample as the log, not one row after it.
TEST(RecordSession, ALogThatFailsMidRunEndsOnTheSameSampleAsTheCsv) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("logs"));
  const std::string csv = dir.file("run.csv"), log = dir.file("logs") + "/run.log";
  Rig rig;
  rig.sends("1.5psi\r\n");
  rig.sends("2.5psi\r\n");
  rig.device.push_back([&] {
    std::filesystem::remove_all(dir.file("logs"));
    rig.port.receive("3.5psi\r\n");
  });
  rig.sends("4.5psi\r\n");
  EXPECT_EQ(rig.run({"--port", "COM4", "--csv", csv, "--log", log, "-q"}), recorder::kExitOutput);
  EXPECT_NE(rig.errText().find("run.log\" for writing"), std::string::npos) << rig.errText();
  EXPECT_EQ(Samples(readFile(csv)), (std::vector<std::string>{"0 1.5 Psi", "1 2.5 Psi"}));
}

// Overrun and framing errors of the line are said once, as a fault of the
// line (the recording goes on), and counted in the summary.
TEST(RecordSession, LineErrorsAreSaidOnceAsAFaultOfTheLine) {
  TempDir dir;
  Rig rig;
  rig.sends("1.5psi\r\n");
  rig.device.push_back([&] {
    rig.port.errors.overrun = 2;
    rig.port.receive("2.5psi\r\n");
  });
  rig.device.push_back([&] {
    rig.port.errors.framing = 1;
    rig.port.receive("3.5psi\r\n");
  });
  EXPECT_EQ(rig.run({"--port", "COM4", "--samples", "3", "--csv", dir.file("run.csv"), "-q"}), recorder::kExitOk);
  const std::string err = rig.errText();
  const std::string said = "errors on the line from COM4 (2 overrun): bytes were lost or garbled";
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said), err.rfind("errors on the line")) << "said once: " << err;
  EXPECT_EQ(err.find("went away"), std::string::npos) << err;
  EXPECT_NE(err.find("3 samples in 00:00:00 (--samples reached; line errors: 2 overrun, 1 framing)"),
            std::string::npos)
      << err;
  EXPECT_EQ(Samples(readFile(dir.file("run.csv"))).size(), 3u);
}

// A CP210x bridge plugged in without its driver offers no port: qor-record
// says that it is there and needs its driver (once), not that it waits for
// one to be plugged in, and opens its port once the driver gives it one.
TEST(RecordSession, ABridgeWithoutItsDriverIsNamedAsSuch) {
  class DriverInstalledLater : public platform::DeviceScanner {
   public:
    int scans = 0;
    std::optional<std::vector<platform::UsbDeviceName>> presentUsbDevices() override {
      ++scans;
      if (scans <= 4) return std::vector<platform::UsbDeviceName>{
          {"", "CP2102 USB to UART Bridge Controller", "USB\\VID_10C4&PID_EA60&REV_0100", false}};
      return std::vector<platform::UsbDeviceName>{{"Silicon Labs CP210x USB to UART Bridge (COM3)",
                                                   "CP2102 USB to UART Bridge Controller",
                                                   "USB\\VID_10C4&PID_EA60&REV_0100", true}};
    }
  };
  TempDir dir;
  Rig rig;
  DriverInstalledLater scanner;
  rig.scan = &scanner;
  rig.sends("12.5psi\r\n");
  EXPECT_EQ(rig.run({"--samples", "1", "--csv", dir.file("scan.csv")}), recorder::kExitOk);
  const std::string err = rig.errText();
  const std::string said = "a CP210x bridge is plugged in but has no driver, so it offers no port";
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said), err.rfind(said)) << "said once: " << err;
  EXPECT_EQ(err.find("waiting for a CP210x bridge to be plugged in"), std::string::npos) << err;
  EXPECT_EQ(rig.port.opened.size(), 1u);
}

}  // namespace
