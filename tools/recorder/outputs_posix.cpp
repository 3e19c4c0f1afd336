// POSIX bodies of qor-record's outputs.
#include "tools/recorder/outputs.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace recorder {

namespace {

std::string Reason(const std::string& name, int err) {
  return "cannot write " + name + ": " + std::strerror(err);
}

bool IsFifo(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Opens path for writing without waiting: a FIFO without a reader fails at
// once (ENXIO) instead of blocking until one comes. The writes themselves
// block as on any pipe.
int OpenWithoutWaiting(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

CsvOutput::~CsvOutput() {
  if (own_ && fd_ >= 0) ::close(fd_);
}

bool CsvOutput::open(const std::string& path, bool stdoutClosed, std::string* error) {
  if (path == "-") {
    name_ = "standard output";
    if (stdoutClosed) {
      *error = Reason(name_, EBADF) + " (it was closed when qor-record started)";
      return false;
    }
    fd_ = STDOUT_FILENO;
    own_ = false;
  } else {
    name_ = path_ = path;
    // Created here, or there before: a file created here is removed again
    // when another output fails before the start.
    fd_ = OpenWithoutWaiting(path, O_CREAT | O_EXCL);
    created_ = fd_ >= 0;
    // (O_CREAT again: a link whose target is missing creates the target.)
    if (fd_ < 0 && errno == EEXIST) fd_ = OpenWithoutWaiting(path, O_CREAT);
    if (fd_ < 0) {
      const int err = errno;
      *error = err == ENXIO && IsFifo(path) ? "cannot write " + name_ + ": no program is reading this FIFO"
                                            : Reason(name_, err);
      return false;
    }
    own_ = true;
  }
  struct stat st {};
  regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  terminal_ = ::isatty(fd_) == 1;
  return true;
}

bool CsvOutput::truncate(std::string* error) {
  if (!own_ || !regular_) return true;
  if (::ftruncate(fd_, 0) != 0) {
    *error = Reason(name_, errno);
    return false;
  }
  return true;
}

void CsvOutput::discard() {
  if (own_ && fd_ >= 0) {
    ::close(fd_);
    if (created_) ::unlink(path_.c_str());
  }
  fd_ = -1;
  own_ = created_ = false;
}

bool CsvOutput::cutBack() {
  if (!regular_ || lastStart_ < 0) return false;
  // A failed truncation leaves the file as the failed write left it; the
  // run ends with the write's error either way.
  const bool ok = ::ftruncate(fd_, static_cast<off_t>(lastStart_)) == 0 &&
                  ::lseek(fd_, static_cast<off_t>(lastStart_), SEEK_SET) >= 0;
  lastStart_ = -1;
  return ok;
}

bool CsvOutput::retract() { return cutBack(); }

bool CsvOutput::sameFileAs(const std::string& path) const {
  struct stat a {}, b {};
  if (fd_ < 0 || ::fstat(fd_, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return !S_ISCHR(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string CreateIfMissing(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  // Not there, or a link whose target is missing: O_CREAT makes the target,
  // as opening the log would.
  const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (link ? 0 : O_EXCL) | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  ::close(fd);
  if (!link) return path;
  std::error_code ec;
  const std::string target = std::filesystem::canonical(path, ec).string();
  return ec ? std::string() : target;
}

void RemoveCreated(const std::string& path) { ::unlink(path.c_str()); }

bool CsvOutput::write(std::string_view text, std::string* error) {
  lastStart_ = -1;
  if (regular_) {
    // Where this text begins: the end of the file when it is appended to
    // (standard output opened with >>), else the current offset.
    struct stat st {};
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND) != 0)
      lastStart_ = ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    else
      lastStart_ = static_cast<long long>(::lseek(fd_, 0, SEEK_CUR));
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      *error = Reason(name_, err);
      cutBack();
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CsvOutput::sync(std::string* error) {
  if (regular_ && ::fdatasync(fd_) != 0) {
    *error = Reason(name_, errno);
    cutBack();
    return false;
  }
  return true;
}

bool SyncFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  // Without waiting: the path may have become a FIFO since.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || ::fdatasync(fd) == 0);
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

bool SameOutput(const std::string& csv, const std::string& log) {
  namespace fs = std::filesystem;
  struct stat a {}, b {};
  const bool csvThere = csv == "-" ? ::fstat(STDOUT_FILENO, &a) == 0 : ::stat(csv.c_str(), &a) == 0;
  const bool logThere = ::stat(log.c_str(), &b) == 0;
  if (csvThere && logThere) return !S_ISCHR(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  if (csvThere || logThere || csv == "-") return false;
  // Neither exists yet: the same place once links and ".." are resolved.
  std::error_code e1, e2;
  const fs::path p = fs::weakly_canonical(fs::absolute(csv, e1), e1);
  const fs::path q = fs::weakly_canonical(fs::absolute(log, e2), e2);
  return !e1 && !e2 && p == q;
}

std::size_t TerminalColumns(std::FILE* f) {
  winsize ws{};
  if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0) return ws.ws_col;
  return 0;
}

bool TerminalErases(std::FILE*) { return true; }

}  // namespace recorder
