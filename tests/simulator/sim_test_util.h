// Helpers for the simulator tests that touch real ptys and processes: a temp
// folder, a reader with a deadline, and a child process with pipes.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace simtest {

// Generous: these tests must survive a loaded machine; they assert contents only.
constexpr int kTimeoutMs = 10000;

inline std::chrono::steady_clock::time_point deadlineIn(int ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}
inline int msLeft(std::chrono::steady_clock::time_point d) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - std::chrono::steady_clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qor-sim-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Reads from a file descriptor into a buffer until a condition holds, the
// other side ends (end-of-file or an error such as EIO), or the deadline passes.
struct FdReader {
  int fd = -1;
  std::string data;
  bool ended = false;  // read returned 0 or failed with something else than EAGAIN

  // Pumps once, waiting up to waitMs for bytes. Returns false once ended.
  bool pump(int waitMs) {
    if (fd < 0 || ended) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return true;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      ended = true;
    }
    return !ended;
  }
  bool until(const std::function<bool(const std::string&)>& done, int timeoutMs = kTimeoutMs) {
    auto d = deadlineIn(timeoutMs);
    while (!done(data)) {
      if (msLeft(d) == 0 || !pump(std::min(msLeft(d), 50))) return done(data);
    }
    return true;
  }
  // Waits until the other side ends.
  bool untilEnded(int timeoutMs = kTimeoutMs) {
    auto d = deadlineIn(timeoutMs);
    while (!ended && msLeft(d) > 0) pump(std::min(msLeft(d), 50));
    return ended;
  }
};

// Splits into complete lines ending in "\r\n", the ending kept.
inline std::vector<std::string> crlfLines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t b = 0, e;
  while ((e = s.find("\r\n", b)) != std::string::npos) {
    out.push_back(s.substr(b, e + 2 - b));
    b = e + 2;
  }
  return out;
}

inline int openSlave(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }

// A child process with its standard input and output (and optionally its
// standard error) on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // write end of its stdin
  FdReader out;  // its stdout
  FdReader err;  // its stderr, when spawned with captureStderr
  int status = -1;

  bool spawn(const std::vector<std::string>& argv, bool pipeStdin = true, bool captureStderr = false) {
    int inPipe[2], outPipe[2], errPipe[2] = {-1, -1};
    if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0) return false;
    if (captureStderr && ::pipe(errPipe) != 0) return false;
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::dup2(inPipe[0], 0);
      ::dup2(outPipe[1], 1);
      if (captureStderr) {
        ::dup2(errPipe[1], 2);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
      }
      ::close(inPipe[0]);
      ::close(inPipe[1]);
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      if (!pipeStdin) ::close(0);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    in = inPipe[1];
    out.fd = outPipe[0];
    ::fcntl(out.fd, F_SETFL, O_NONBLOCK);
    if (captureStderr) {
      ::close(errPipe[1]);
      err.fd = errPipe[0];
      ::fcntl(err.fd, F_SETFL, O_NONBLOCK);
    }
    return true;
  }
  // The next line of its stdout, without the line feed; empty on timeout or end.
  std::string readLine(int timeoutMs = kTimeoutMs) {
    if (!out.until([](const std::string& s) { return s.find('\n') != std::string::npos; }, timeoutMs)) return "";
    const std::size_t nl = out.data.find('\n');
    std::string line = out.data.substr(0, nl);
    out.data.erase(0, nl + 1);
    return line;
  }
  bool say(const std::string& line) {
    const std::string s = line + "\n";
    return in >= 0 && ::write(in, s.data(), s.size()) == static_cast<ssize_t>(s.size());
  }
  void closeStdin() {
    if (in >= 0) ::close(in);
    in = -1;
  }
  // Waits for the exit; true when it ended within the time. exitCode() then tells how.
  bool wait(int timeoutMs = kTimeoutMs) {
    if (pid < 0) return true;
    auto d = deadlineIn(timeoutMs);
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return true;
      }
      if (msLeft(d) == 0) return false;
      ::usleep(5000);
    }
  }
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
  ~Child() {
    closeStdin();
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    if (out.fd >= 0) ::close(out.fd);
    if (err.fd >= 0) ::close(err.fd);
  }
};

}  // namespace simtest
