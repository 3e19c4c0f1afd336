// QtSerialPort against a pseudo-terminal: the test holds the master side, the
// port opens the slave as it would open a USB bridge.
#include "platform/qt/serial_port_qt.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the event loop until cond holds. A ticking timer wakes the loop for
// conditions no Qt event announces (bytes arriving on the pty master). The
// deadline only keeps a broken build from hanging; nothing is timed.
bool runUntil(const std::function<bool()>& cond) {
  QTimer tick;
  tick.start(5);
  QDeadlineTimer deadline(10000);
  // The condition is tested before any event is handled and once per pass, so it may count its
  // calls or collect bytes, as callers here do.
  while (!cond()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Lets whatever is pending run, to show that nothing more happens.
void settle() {
  // The condition counts its own calls: the first 20 return false, which gives 20 rounds of event
  // handling before the 21st ends the wait.
  int ticks = 0;
  runUntil([&] { return ++ticks > 20; });
}

// Owns the master descriptor and knows the slave's path. The constructor reports no failure
// itself; ok() tells whether both are usable.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt have succeeded.
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      const char* name = ::ptsname(master_);
      // ptsname returns a buffer that a later call may overwrite, so the name is copied.
      if (name) slave_ = name;
      ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
  }
  ~Pty() { closeMaster(); }
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& slave() const { return slave_; }
  // A failed assertion leaves only this helper; the calling test goes on.
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads what the port has written so far.
  std::string drain() {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    // The master does not block, so the loop above ends once nothing is waiting, and the result
    // may be empty or just part of a message.
    return got;
  }
  // Resetting the descriptor makes a second call harmless: the destructor runs this again after a
  // test has already hung up.
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

class QtSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal available";
    // One message may arrive in several pieces, so they are appended. The explicit length keeps
    // zero bytes.
    port.onReceive = [this](const uint8_t* d, std::size_t n) { received.append(reinterpret_cast<const char*>(d), n); };
    port.onGone = [this] { ++gone; };
  }
  Pty pty;
  platform::QtSerialPort port;
  std::string received;
  int gone = 0;
};

TEST_F(QtSerialPortTest, OpensWithTheGaugeLineSettings) {
  std::string error;
  ASSERT_TRUE(port.start(pty.slave(), &error)) << error;
  EXPECT_TRUE(error.empty()) << error;  // no modem lines on a pty: not reported
  EXPECT_TRUE(port.isOpen());

  // Line settings belong to the terminal, not to one descriptor, so this second one sees what the
  // port has set.
  int fd = ::open(pty.slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  EXPECT_EQ(::cfgetispeed(&t), B19200);
  EXPECT_EQ(::cfgetospeed(&t), B19200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  // A set CSTOPB means two stop bits.
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(QtSerialPortTest, DiscardsInputPendingBeforeTheOpen) {
  // Bytes queued on the slave before it is opened are stale.
  int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Raw mode makes the bytes readable at once; in line mode "stale" would wait for a newline and
  // the count below would not reach 5.
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(fd, TCSANOW, &raw);
  pty.send("stale");
  // All five bytes must be queued before the port opens, otherwise they could arrive after its
  // discard and count as fresh input.
  ASSERT_TRUE(runUntil([&]() -> bool {
    int queued = 0;
    return ::ioctl(fd, FIONREAD, &queued) == 0 && queued == 5;
  }));
  std::string error;
  ASSERT_TRUE(port.start(pty.slave(), &error)) << error;
  ::close(fd);
  pty.send("12.5psi\n");
  // Surviving stale bytes would come first and also satisfy this wait, so the comparison below
  // would show them.
  ASSERT_TRUE(runUntil([&] { return received.size() >= 8; }));
  EXPECT_EQ(received, "12.5psi\n");
}

TEST_F(QtSerialPortTest, ReceivesAndSendsBytes) {
  std::string error;
  ASSERT_TRUE(port.start(pty.slave(), &error)) << error;

  // The length is given because the text holds a zero byte, at which a plain literal would end
  // after 13 bytes. That byte, the line end and 0xff show that input passes unchanged.
  const std::string incoming("+0123.4 psi\r\n\0\xff\x5a", 16);
  pty.send(incoming);
  ASSERT_TRUE(runUntil([&] { return received.size() >= incoming.size(); }));
  EXPECT_EQ(received, incoming);

  // Holds 0x00 and 0x0A: a string-based write would stop at the first, and terminal output
  // translation could put a carriage return before the second.
  const std::vector<uint8_t> packet = {0x5A, 0x03, 0x41, 0x42, 0x69, 0x00, 0x0A};
  port.write(packet.data(), packet.size());
  std::string sent;
  ASSERT_TRUE(runUntil([&] {
    sent += pty.drain();
    return sent.size() >= packet.size();
  }));
  EXPECT_EQ(sent, std::string(packet.begin(), packet.end()));
  EXPECT_TRUE(runUntil([&] { return port.pendingOutput() == 0; }));
  EXPECT_EQ(gone, 0);
}

TEST_F(QtSerialPortTest, FarEndClosingClosesThePortAndReportsOnce) {
  std::string error;
  ASSERT_TRUE(port.start(pty.slave(), &error)) << error;
  // Closing the master hangs up the slave, much as if the device had been unplugged.
  pty.closeMaster();
  ASSERT_TRUE(runUntil([&] { return gone > 0; }));
  EXPECT_FALSE(port.isOpen());
  // Later events bring no second report.
  settle();
  EXPECT_EQ(gone, 1);
  port.stop();
  EXPECT_EQ(gone, 1);
}

TEST_F(QtSerialPortTest, StopEndsDeliveryAndWritesAreDropped) {
  std::string error;
  ASSERT_TRUE(port.start(pty.slave(), &error)) << error;
  // A stop the program asks for is not a loss, so gone must stay 0 to the end.
  port.stop();
  EXPECT_FALSE(port.isOpen());
  pty.send("late");
  settle();
  EXPECT_EQ(received, "");
  const uint8_t b = 1;
  port.write(&b, 1);
  // The byte is dropped, not queued for a later start.
  EXPECT_EQ(port.pendingOutput(), 0u);
  EXPECT_EQ(gone, 0);
}

TEST_F(QtSerialPortTest, SecondOpenerIsToldThePortIsBusy) {
  std::string error;
  ASSERT_TRUE(port.start(pty.slave(), &error)) << error;
  platform::QtSerialPort other;
  EXPECT_FALSE(other.start(pty.slave(), &error));
  // The code is an errno value. The refused attempt must leave the first port open.
  EXPECT_EQ(other.lastOpenFailure().code, EBUSY) << error;
  EXPECT_TRUE(port.isOpen());
  // A later successful start forgets the failure.
  port.stop();
  ASSERT_TRUE(other.start(pty.slave(), &error)) << error;
  EXPECT_EQ(other.lastOpenFailure().code, 0);
}

// Uses no fixture, as it needs no pseudo-terminal.
TEST(QtSerialPortOpen, MissingDeviceSaysItIsNotPresent) {
  platform::QtSerialPort port;
  std::string error;
  EXPECT_FALSE(port.start("/dev/ttyUSB-qor-missing", &error));
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.lastOpenFailure().code, ENOENT);
  EXPECT_NE(error.find("/dev/ttyUSB-qor-missing"), std::string::npos) << error;
}

TEST(GrantingGroup, IsTheGroupThatMayReadAndWrite) {
  // mkstemp replaces the six X characters in place, so the string must be writable and holds the
  // real name afterwards.
  std::string file = (std::filesystem::temp_directory_path() / "qor-tty-XXXXXX").string();
  int fd = ::mkstemp(file.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  const group* dialout = ::getgrnam("dialout");
  // Without a dialout group the process's own group serves. With one, the chown below needs root
  // or membership in it.
  const gid_t gid = dialout ? dialout->gr_gid : ::getgid();
  const std::string name = dialout ? "dialout" : ::getgrgid(gid)->gr_name;
  // An owner of -1 leaves the owner as it is and changes only the group.
  ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), gid), 0);

  ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
  EXPECT_EQ(platform::GrantingGroup(file), name);
  // A group that may not write does not help.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(platform::GrantingGroup(file), "");
  ::unlink(file.c_str());
  // A file that no longer exists gives an empty name, not an error.
  EXPECT_EQ(platform::GrantingGroup(file), "");
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before the tests run, since their timers and the port's events depend on it.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
