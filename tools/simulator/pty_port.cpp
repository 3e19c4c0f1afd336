/*
 * Plays the device end of a serial line on the master side of a pseudo-terminal and publishes the
 * slave's name through a symbolic link or a text file. The master does not block, so reads and
 * writes take what is possible at once and return. Whether a client is there is read from the
 * master's hang-up state, which holds only because open() has opened and closed the slave once.
 * Link and file are built under a temporary name and renamed into place, so a reader never meets a
 * half-made one.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sim {

namespace {
// Reads errno, so it has to run before any clean-up call that may change it; the error paths below
// build the message first and close afterwards.
std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }
}  // namespace

bool PtyPort::open(std::string* error) {
  close();
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and O_CLOEXEC
  // keeps the master from leaking into a program started later.
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = sysError("cannot create a pseudo-terminal");
    return false;
  }
  char name[128];
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
    if (error) *error = sysError("cannot prepare the pseudo-terminal");
    ::close(fd);
    return false;
  }
  // Set the line up once through the slave side. Opening and closing it also
  // makes the master report a hang-up until a client opens the slave, which is
  // how clientPresent() tells.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    if (error) *error = sysError(std::string("cannot open ") + name);
    ::close(fd);
    return false;
  }
  termios tio{};
  bool ok = ::tcgetattr(slave, &tio) == 0;
  if (ok) {
    ::cfmakeraw(&tio);
    // CSIZE is a mask over several bits, so it is cleared before CS8 is set. CLOCAL makes the line
    // ignore modem control signals.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CSTOPB | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ok = ::tcsetattr(slave, TCSANOW, &tio) == 0;
  }
  if (!ok) {
    if (error) *error = sysError(std::string("cannot set up ") + name);
    ::close(slave);
    ::close(fd);
    return false;
  }
  ::close(slave);
  // The members are set only after every step has worked, so a failed open() leaves the port
  // closed.
  master_ = fd;
  slavePath_ = name;
  return true;
}

void PtyPort::close() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  slavePath_.clear();
}

bool PtyPort::clientPresent() const {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  int r;
  // A timeout of 0 only asks for the state. POLLHUP is reported whether or not it was requested.
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r >= 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The result may be smaller than bytes.size(): a write may take a part, and the loop goes on from
// there until the terminal takes no more.
std::size_t PtyPort::write(const std::string& bytes) {
  if (master_ < 0 || bytes.empty() || !clientPresent()) return 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full or gone: the rest is lost like an overrun
    }
  }
  return done;
}

std::string PtyPort::read(std::size_t max) {
  std::string out;
  if (master_ < 0 || max == 0) return out;
  std::vector<char> buf(max);
  ssize_t n;
  do n = ::read(master_, buf.data(), buf.size());
  while (n < 0 && errno == EINTR);
  // End of file and errors, including "nothing there yet", all come out as an empty string.
  if (n > 0) out.assign(buf.data(), static_cast<std::size_t>(n));
  return out;
}

bool placeLink(const std::string& linkPath, const std::string& target, std::string* error) {
  struct stat st{};
  // lstat looks at the link itself, so a link whose target is gone can still be replaced.
  if (::lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    if (error) *error = linkPath + " exists and is not a symbolic link; not replacing it";
    return false;
  }
  // Beside the final path, because rename cannot cross file systems. The process id keeps two
  // running simulators from sharing a temporary name.
  const std::string tmp = linkPath + ".tmp" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0) {
    if (error) *error = sysError("cannot create the link " + tmp);
    return false;
  }
  if (::rename(tmp.c_str(), linkPath.c_str()) != 0) {
    if (error) *error = sysError("cannot move the link to " + linkPath);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void removeLink(const std::string& linkPath, const std::string& target) {
  char buf[4096];
  // readlink adds no terminator, so one byte of the buffer is kept for it.
  ssize_t n = ::readlink(linkPath.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  // A link that another process has pointed elsewhere in the meantime stays.
  if (target == buf) ::unlink(linkPath.c_str());
}

bool writeTextFile(const std::string& path, const std::string& text, std::string* error) {
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    if (error) *error = sysError("cannot write " + tmp);
    return false;
  }
  bool ok = std::fputs(text.c_str(), f) >= 0 && std::fputc('\n', f) != EOF;
  // fclose stands first so that it runs even after a failed write; buffered text may also fail
  // only here, for instance on a full disk.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = sysError("cannot write " + path);
    (void)std::remove(tmp.c_str());  // best effort: the error above is what counts
    return false;
  }
  return true;
}

}  // namespace sim
