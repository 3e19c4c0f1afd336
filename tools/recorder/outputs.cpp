#include "tools/recorder/outputs.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace recorder {

namespace {

std::string Reason(const std::string& name, int err) {
  return "cannot write " + name + ": " + std::strerror(err);
}

}  // namespace

CsvOutput::~CsvOutput() {
  if (own_ && fd_ >= 0) ::close(fd_);
}

bool CsvOutput::open(const std::string& path, std::string* error) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    own_ = false;
    name_ = "standard output";
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    name_ = path;
    if (fd_ < 0) {
      *error = Reason(name_, errno);
      return false;
    }
    own_ = true;
  }
  struct stat st {};
  regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  terminal_ = ::isatty(fd_) == 1;
  return true;
}

bool CsvOutput::write(std::string_view text, std::string* error) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Reason(name_, n < 0 ? errno : EIO);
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
    return false;
  }
  return true;
}

bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fdatasync(fd) == 0;
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

std::string FitColumns(const std::string& text, std::size_t columns) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == columns) return text.substr(0, i);
  }
  return text;
}

void StatusLine::show(const std::string& text) {
  if (!enabled_) return;
  std::size_t columns = 80;
  winsize ws{};
  if (::ioctl(::fileno(err_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
  // One column short of the width: a line that fills it would wrap on some terminals.
  const std::string line = "\r" + FitColumns(text, columns > 1 ? columns - 1 : 1) + "\033[K";
  std::fputs(line.c_str(), err_);
  std::fflush(err_);
  drawn_ = true;
}

void StatusLine::clear() {
  if (!enabled_ || !drawn_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  drawn_ = false;
}

void StatusLine::finish() {
  if (!enabled_ || !drawn_) return;
  std::fputc('\n', err_);
  std::fflush(err_);
  drawn_ = false;
}

}  // namespace recorder
