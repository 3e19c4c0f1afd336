// The POSIX serial port on a pseudo-terminal: exclusive use while it is open,
// and nothing of it left behind after the close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/serial_port_posix.h"

namespace {

// A pseudo-terminal pair; the port goes on its slave side, which anybody may open.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::ptsname(master_);
    ::chmod(slave_.c_str(), 0666);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

constexpr int kCannotDropRights = 200;

// Opens path in another process as a user without CAP_SYS_ADMIN (root runs
// the child as nobody, since root passes exclusive use). 0 when it opened,
// else open()'s errno, or kCannotDropRights.
int OpenInAnotherProcess(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(kCannotDropRights);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int ExclusiveFlag(int fd) {
  int on = -1;
  return ::ioctl(fd, TIOCGEXCL, &on) == 0 ? on : -1;
}

// Exclusive use outlives the descriptor on a pseudo-terminal: a port that
// did not give it up before closing kept every later program of an ordinary
// user out ("another program is using the port") until the pair was made anew.
TEST(PosixSerialPort, ExclusiveWhileOpenAndFreeForTheNextProgramAfterTheClose) {
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  // A descriptor of our own on the same terminal, to ask for its flag.
  const int probe = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  const int before = OpenInAnotherProcess(pty.slave());
  const bool otherUser = before != kCannotDropRights;
  if (otherUser) {
    ASSERT_EQ(before, 0);
  }

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "stop()" : "destructor");
    {
      platform::PosixSerialPort port;
      std::string error;
      ASSERT_TRUE(port.start(pty.slave(), &error)) << error;
      EXPECT_EQ(ExclusiveFlag(probe), 1);
      if (otherUser) {
        EXPECT_EQ(OpenInAnotherProcess(pty.slave()), EBUSY);
      }
      if (round == 0) port.stop();
    }
    EXPECT_EQ(ExclusiveFlag(probe), 0);
    if (otherUser) {
      EXPECT_EQ(OpenInAnotherProcess(pty.slave()), 0);
    }
  }
  ::close(probe);
}

}  // namespace
