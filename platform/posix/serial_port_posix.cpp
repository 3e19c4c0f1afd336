#include "platform/posix/serial_port_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

std::string Describe(const std::string& path, const char* what, int err) {
  std::string s = "cannot open " + path + ": " + what + ": " + std::strerror(err);
  if (err == EACCES) s += " (is the user in the group that owns the device, e.g. dialout?)";
  if (err == EBUSY) s += " (another program is using the port)";
  if (err == ENOENT) s += " (no such device; is the adapter plugged in?)";
  return s;
}

// The slave side of a pseudo-terminal: character devices of majors 136 to 143
// (UNIX98 ptys). Asked of the open descriptor, not of the path, which a
// symbolic link or a device emulator may show otherwise.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

}  // namespace

std::unique_ptr<PolledSerialPort> NewSystemSerialPort() { return std::make_unique<PosixSerialPort>(); }

PosixSerialPort::~PosixSerialPort() { stop(); }

bool PosixSerialPort::start(const std::string& path, std::string* error) {
  stop();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    lastOpenErrno_ = errno;
    if (error) *error = Describe(path, "open", lastOpenErrno_);
    return false;
  }
  auto fail = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    lastOpenErrno_ = err;
    if (error) *error = Describe(path, what, err);
    return false;
  };
  // A terminal is what answers tcgetattr (isatty() says the same on a real
  // system; a device emulated by umockdev's preload library is no tty to it).
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail(errno == ENOTTY ? "not a serial device" : "reading the line settings");
  // Exclusive use; pseudo-terminals may refuse it, which does no harm there.
  if (::ioctl(fd, TIOCEXCL, nullptr) != 0 && !IsPseudoTerminal(fd)) return fail("exclusive access");

  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS | HUPCL);
  tio.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B19200) != 0 || ::cfsetospeed(&tio, B19200) != 0) return fail("setting 19200 baud");
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail("applying the line settings");
  // DTR and RTS off; a pseudo-terminal has no modem lines.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIC, &lines);
  ::tcflush(fd, TCIOFLUSH);

  fd_ = fd;
  lastOpenErrno_ = 0;
  queue_.clear();
  queueStart_ = 0;
  return true;
}

void PosixSerialPort::stop() {
  if (fd_ < 0) return;
  // The exclusive use outlives the descriptor: on a pseudo-terminal it stays
  // until the pair is made anew, and every later open of a user without
  // CAP_SYS_ADMIN fails with EBUSY. A device that is gone refuses this, which
  // does no harm.
  (void)::ioctl(fd_, TIOCNXCL, nullptr);
  ::close(fd_);
  fd_ = -1;
  queue_.clear();
  queueStart_ = 0;
}

void PosixSerialPort::write(const uint8_t* data, std::size_t count) {
  if (fd_ < 0 || count == 0) return;
  queue_.insert(queue_.end(), data, data + count);
  flush();
}

std::size_t PosixSerialPort::pendingOutput() const {
  std::size_t n = queue_.size() - queueStart_;
  int inDriver = 0;
  if (fd_ >= 0 && ::ioctl(fd_, TIOCOUTQ, &inDriver) == 0 && inDriver > 0) n += static_cast<std::size_t>(inDriver);
  return n;
}

void PosixSerialPort::flush() {
  while (fd_ >= 0 && queueStart_ < queue_.size()) {
    const ssize_t w = ::write(fd_, queue_.data() + queueStart_, queue_.size() - queueStart_);
    if (w > 0) {
      queueStart_ += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    gone();
    return;
  }
  if (queueStart_ == queue_.size()) {
    queue_.clear();
    queueStart_ = 0;
  }
}

void PosixSerialPort::gone() {
  stop();
  if (onGone) onGone();
}

void PosixSerialPort::poll(int maxWaitMs) {
  if (fd_ < 0) {
    if (maxWaitMs > 0) ::usleep(static_cast<useconds_t>(maxWaitMs) * 1000);
    return;
  }
  pollfd p{};
  p.fd = fd_;
  p.events = POLLIN;
  if (queueStart_ < queue_.size()) p.events |= POLLOUT;
  const int r = ::poll(&p, 1, maxWaitMs < 0 ? 0 : maxWaitMs);
  if (r < 0) return;  // interrupted by a signal: the caller looks again
  if (r == 0) return;
  if (p.revents & POLLIN) {
    uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        if (onReceive) onReceive(buf, static_cast<std::size_t>(n));
        if (fd_ < 0) return;  // the handler closed the port
        continue;
      }
      // With VMIN and VTIME at 0 a terminal reads 0 bytes when none are waiting.
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      gone();  // an I/O error: the device went away
      return;
    }
  }
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    gone();
    return;
  }
  if (p.revents & POLLOUT) flush();
}

}  // namespace platform
