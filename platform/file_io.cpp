/*
 * Opens, checks, truncates and syncs files over POSIX calls, with paths and log texts passed on
 * byte for byte; size, cut and sync work on the descriptor beneath the caller's stream.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) { return std::fopen(utf8Path.c_str(), mode); }

bool IsDirectory(const std::string& utf8Path) {
  struct stat st {};
  return ::stat(utf8Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* OpenForWriting(const std::string& utf8Path, bool fresh) {
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (fresh ? O_TRUNC : O_APPEND);
  const int fd = ::open(utf8Path.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  // O_NONBLOCK only for the open: a FIFO's writes wait as on any pipe.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, fresh ? "wb" : "ab");
  if (!f) {
    // close() may overwrite errno, and the caller needs the reason fdopen() failed.
    const int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  // Has to come before the first write, since setvbuf() is meant for a stream not yet used.
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

bool IsFifo(const std::string& utf8Path) {
  struct stat st {};
  return ::stat(utf8Path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

long long RegularFileSize(std::FILE* file) {
  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// The file offset stays where it was; a stream opened for append still writes next at the new end.
void CutBack(std::FILE* file, long long size) { (void)::ftruncate(::fileno(file), static_cast<off_t>(size)); }

int SyncFile(std::FILE* file) {
  // fsync() covers only what has left the stdio buffer, so the flush comes first.
  if (std::fflush(file) != 0) return errno;
  if (::fsync(::fileno(file)) != 0) return errno;
  return 0;
}

std::string ToLogText(std::string_view utf8) { return std::string(utf8); }
std::string FromLogText(std::string_view bytes) { return std::string(bytes); }

}  // namespace platform
