// A program started with some of descriptors 0-2 closed gets /dev/null there
// before it opens anything, so that a file or port opened later never takes
// the number of standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/standard_descriptors.h"

namespace {

bool IsDevNull(int fd) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

// In a child process: closes the descriptors of `closedMask`, calls the
// function and checks it. The exit code names the first check that failed.
int RunInChild(unsigned closedMask) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // What stays open must stay what it was: a pipe, known by its inode.
    int keep[2];
    if (::pipe(keep) != 0) ::_exit(90);
    struct stat pipeSt {};
    ::fstat(keep[1], &pipeSt);
    for (int fd = 0; fd <= 2; ++fd) {
      if (closedMask & (1u << fd)) ::close(fd);
      else ::dup2(keep[1], fd);
    }
    ::close(keep[0]);
    ::close(keep[1]);
    if (platform::OpenMissingStandardDescriptors() != closedMask) ::_exit(1);
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) ::_exit(10 + fd);
      if (closedMask & (1u << fd)) {
        if (!IsDevNull(fd)) ::_exit(20 + fd);
      } else if (st.st_ino != pipeSt.st_ino) {
        ::_exit(30 + fd);
      }
    }
    // The next file opened lies above them.
    const int next = ::open("/dev/null", O_RDONLY);
    ::_exit(next > 2 ? 0 : 40);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(StandardDescriptors, ClosedOnesGetDevNullOpenOnesStay) {
  for (unsigned mask : {0u, 1u, 2u, 4u, 5u, 6u, 7u}) {
    EXPECT_EQ(RunInChild(mask), 0) << "closed mask " << mask;
  }
}

}  // namespace
