/*
 * Runs the simulated gauge in a single loop: step() sleeps in poll until input arrives or the
 * nearest deadline is due, handles commands and the client's bytes, then doDue() runs what is due
 * and writes the device's output to the pseudo-terminal. Typed and timed commands both go through
 * apply(), so they act alike. start() must succeed before run(), since it makes the wake pipe,
 * sets the clock's origin and plugs in. The stop flag ends the loop from any place, and
 * requestStop() also writes to the pipe to cut a sleep short. The current path is kept under a
 * mutex for slavePath().
 */
#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {
constexpr uint64_t kNever = LinePacer::kNever;
constexpr uint64_t kClientCheckMs = 20;   // how often an unopened port is looked at
constexpr uint64_t kParentCheckMs = 200;  // how often the parent is looked for
constexpr std::size_t kMaxInputQueued = 4096;

// The casts to unsigned char matter: isspace is undefined for a negative char.
std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Members are initialised in the order of their declaration, and device_ uses opts_.lines and
// target_, so the class must declare both before device_.
Simulator::Simulator(SimOptions opts, platform::Clock& clock, std::unique_ptr<TargetHook> target)
    : opts_(std::move(opts)), clock_(clock), target_(std::move(target)), device_(opts_.lines, target_.get()) {
  device_.setInputPacing(opts_.paceInput);
}

Simulator::~Simulator() {
  shutdown();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

// Widens the 32-bit clock to 64 bits by adding up differences. The subtraction is modulo 2^32, so
// a wrap does no harm: from 4294967290 to 4 it gives 10. It has to be called at least once per
// wrap, about 49 days, which each step() does.
uint64_t Simulator::nowMs() {
  const uint32_t m = clock_.millis();
  elapsed_ += static_cast<uint32_t>(m - lastMillis_);
  lastMillis_ = m;
  return elapsed_;
}

bool Simulator::start(std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    if (error) *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  // Set before plugIn(), which already asks for the time; the timed commands below count from this
  // zero.
  lastMillis_ = clock_.millis();
  elapsed_ = 0;
  commandFd_ = opts_.commandFd;

  std::string err;
  plugIn(&err);
  if (!pty_.isOpen()) {
    if (error) *error = err;
    return false;
  }
  if (opts_.powerCycleAfterMs) {
    timed_.emplace_back(*opts_.powerCycleAfterMs, Command::PowerOff);
    // With a power cycle after 5000 and 1000 off, the commands fall at 5000 and 6000.
    timed_.emplace_back(uint64_t{*opts_.powerCycleAfterMs} + opts_.offForMs, Command::PowerOn);
  }
  if (opts_.unplugAfterMs) {
    timed_.emplace_back(*opts_.unplugAfterMs, Command::Unplug);
    if (opts_.replugAfterMs) timed_.emplace_back(uint64_t{*opts_.unplugAfterMs} + *opts_.replugAfterMs, Command::Replug);
  }
  // Stable, so that commands due at the same moment keep their order: with an off time of 0 the
  // power-off still comes before the power-on.
  std::stable_sort(timed_.begin(), timed_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

// Does all or nothing: when the link or the path file fails, the earlier steps are undone and the
// terminal is closed. Callers recognise a failure by the port not being open, not by the error
// text.
void Simulator::plugIn(std::string* error) {
  if (pty_.isOpen()) return;
  std::string err;
  if (!pty_.open(&err)) {
    if (error) *error = err;
    return;
  }
  const std::string path = pty_.slavePath();
  if (!opts_.linkPath.empty() && !placeLink(opts_.linkPath, path, &err)) {
    pty_.close();
    if (error) *error = err;
    return;
  }
  if (!opts_.pathFile.empty() && !writeTextFile(opts_.pathFile, path, &err)) {
    if (!opts_.linkPath.empty()) removeLink(opts_.linkPath, path);
    pty_.close();
    if (error) *error = err;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentPath_ = path;
  }
  const uint64_t now = nowMs();
  client_ = false;
  nextClientCheck_ = now;
  // Each plugging in starts the power-on policy afresh: OnOpen waits for a client, AtStart sets a
  // time now, Manual does neither.
  awaitingOpen_ = opts_.powerOn == PowerOnPolicy::OnOpen;
  autoPowerAt_.reset();
  if (opts_.powerOn == PowerOnPolicy::AtStart) autoPowerAt_ = now + opts_.powerOnDelayMs;
  log("plugged in at " + path);
  // Called last, when link and path file already lead to the new terminal, so a program that
  // reacts to the path finds them in place.
  if (onPathChanged) onPathChanged(path);
}

void Simulator::unplug() {
  if (!pty_.isOpen()) return;
  device_.powerOff();
  // Before close(), which clears the slave path that removeLink() compares with.
  if (!opts_.linkPath.empty()) removeLink(opts_.linkPath, pty_.slavePath());
  pty_.close();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentPath_.clear();
  }
  client_ = false;
  awaitingOpen_ = false;
  autoPowerAt_.reset();
  log("unplugged");
}

// Does nothing on a closed port, so that run() and the destructor can both call it.
void Simulator::shutdown() {
  if (pty_.isOpen()) {
    if (!opts_.linkPath.empty()) removeLink(opts_.linkPath, pty_.slavePath());
    pty_.close();
  }
}

std::string Simulator::slavePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentPath_;
}

// Called from a signal handler, so it may only do what is allowed there: an atomic store and a
// write. The flag is set before the byte is written, so the loop sees it on waking. The pipe does
// not block; if it is full, a wake-up is already waiting and the lost byte does not matter.
void Simulator::requestStop() noexcept {
  stop_.store(true);
  if (wakeWrite_ >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
  }
}

// Sets failed_ besides the stop flag, so that this end can be told from a stop on request.
void Simulator::fail(const std::string& message) {
  warn(message);
  failed_ = true;
  stop_.store(true);
}

void Simulator::log(const std::string& message) {
  if (onLog) onLog(message);
}

void Simulator::warn(const std::string& message) {
  if (onWarning) onWarning(message);
}

void Simulator::apply(Command c) {
  switch (c) {
    case Command::PowerOn:
      // An explicit command cancels the automatic power-on. Without this, an "off" given during
      // the delay would be undone when the delay ran out.
      awaitingOpen_ = false;
      autoPowerAt_.reset();
      if (!pty_.isOpen()) {
        warn("unplugged: cannot switch the gauge on");
        return;
      }
      if (!device_.powered()) log("power on");
      device_.powerOn(nowMs());
      return;
    case Command::PowerOff:
      awaitingOpen_ = false;
      autoPowerAt_.reset();
      if (device_.powered()) log("power off");
      device_.powerOff();
      return;
    case Command::Unplug:
      unplug();
      return;
    case Command::Replug: {
      if (pty_.isOpen()) return;
      std::string err;
      plugIn(&err);
      // A failed replug ends the program, while a replug with the port still open is simply
      // ignored.
      if (!pty_.isOpen()) fail("cannot plug in again: " + err);
      return;
    }
    case Command::Quit:
      stop_.store(true);
      return;
  }
}

bool Simulator::handleCommandLine(const std::string& rawLine, std::string* error) {
  const std::string line = trim(rawLine);
  if (line.empty()) return true;
  const std::size_t sp = line.find(' ');
  std::string word = line.substr(0, sp);
  for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The commands without arguments insist on an empty rest, so "on now" is an unknown command and
  // does not switch the gauge on.
  const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);

  if (word == "on" && rest.empty()) apply(Command::PowerOn);
  else if (word == "off" && rest.empty()) apply(Command::PowerOff);
  else if (word == "unplug" && rest.empty()) apply(Command::Unplug);
  else if (word == "replug" && rest.empty()) apply(Command::Replug);
  else if ((word == "quit" || word == "exit") && rest.empty()) apply(Command::Quit);
  else if (word == "send") {
    // The text as typed after "send ", blanks inside kept.
    std::size_t at = 0;
    while (at < rawLine.size() && std::isspace(static_cast<unsigned char>(rawLine[at]))) ++at;
    // Counted in the raw line, because trimming would drop blanks at the end of the text: "send  a
    // " sends " a " and CR LF. A bare "send" lands past the end and sends CR LF alone.
    at += 5;  // "send" and one blank
    std::string text = at < rawLine.size() ? rawLine.substr(at) : "";
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    device_.send(text + "\r\n", nowMs());
  } else if (word == "hex") {
    std::string bytes;
    // The high digit waiting for its partner, or -1. "5A03" and "5A 03" give the same two bytes,
    // while "5 A" is refused because a blank may not split a pair.
    int pending = -1;
    for (char ch : rest) {
      if (ch == ' ' || ch == '\t') {
        if (pending >= 0) {
          if (error) *error = "hex: give every byte as two digits";
          return false;
        }
        continue;
      }
      const int d = hexDigit(ch);
      if (d < 0) {
        if (error) *error = std::string("hex: not a hex digit: ") + ch;
        return false;
      }
      if (pending < 0) {
        pending = d;
      } else {
        // For "5A" this is 5 * 16 + 10 = 90.
        bytes += static_cast<char>(pending * 16 + d);
        pending = -1;
      }
    }
    if (pending >= 0 || bytes.empty()) {
      if (error) *error = "hex: give every byte as two digits";
      return false;
    }
    // Sent only once the whole line has been read, so a faulty line sends nothing. No CR LF is
    // added.
    device_.send(bytes, nowMs());
  } else {
    if (error) *error = "unknown command: " + line;
    return false;
  }
  return true;
}

void Simulator::readCommands() {
  char buf[4096];
  ssize_t n;
  do n = ::read(commandFd_, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    // End of the command input (or an input that cannot be read).
    commandFd_ = -1;
    // A last line without a line feed is still carried out. The descriptor was dropped above
    // because poll would report an ended input at once on every turn.
    if (!commandBuf_.empty()) {
      std::string err;
      if (!handleCommandLine(commandBuf_, &err)) warn(err);
      commandBuf_.clear();
    }
    if (opts_.quitOnEof) {
      log("end of commands");
      stop_.store(true);
    }
    return;
  }
  commandBuf_.append(buf, static_cast<std::size_t>(n));
  std::size_t nl;
  while ((nl = commandBuf_.find('\n')) != std::string::npos) {
    const std::string line = commandBuf_.substr(0, nl);
    commandBuf_.erase(0, nl + 1);
    std::string err;
    if (!handleCommandLine(line, &err)) warn(err);
  }
  // Only an unfinished line is left here, so the limit bounds the memory without touching complete
  // commands.
  if (commandBuf_.size() > 65536) commandBuf_.clear();  // no line is that long
}

uint64_t Simulator::nextWake() const {
  uint64_t wake = device_.nextWakeMs();
  if (!timed_.empty()) wake = std::min(wake, timed_.front().first);
  if (autoPowerAt_) wake = std::min(wake, *autoPowerAt_);
  // The port is looked at by time only while no client is known; after that, poll reports the
  // hang-up.
  if (pty_.isOpen() && !client_) wake = std::min(wake, nextClientCheck_);
  if (opts_.watchParent) wake = std::min(wake, nextParentCheck_);
  return wake;
}

void Simulator::doDue(uint64_t now) {
  while (!timed_.empty() && timed_.front().first <= now && !stop_.load()) {
    const Command c = timed_.front().second;
    timed_.erase(timed_.begin());
    apply(c);
  }
  if (autoPowerAt_ && *autoPowerAt_ <= now) {
    autoPowerAt_.reset();
    // Under OnOpen the client must still be there when the delay ends: opened at 500 with a delay
    // of 200, the gauge starts at 700 only if the port is still held.
    if (opts_.powerOn == PowerOnPolicy::OnOpen && !client_) {
      awaitingOpen_ = true;  // closed again before the delay passed: wait for the next open
    } else {
      if (!device_.powered()) log("power on");
      device_.powerOn(now);
    }
  }
  if (pty_.isOpen() && !client_ && now >= nextClientCheck_) {
    nextClientCheck_ = now + kClientCheckMs;
    if (pty_.clientPresent()) {
      client_ = true;
      log("the port was opened");
      if (awaitingOpen_) {
        awaitingOpen_ = false;
        autoPowerAt_ = now + opts_.powerOnDelayMs;
      }
    }
  }
  if (opts_.watchParent && now >= nextParentCheck_) {
    nextParentCheck_ = now + kParentCheckMs;
    // A process whose parent ends is handed to another one, so a changed parent id shows that the
    // parent has gone.
    if (::getppid() != opts_.watchParent) {
      log("the parent process has gone");
      stop_.store(true);
    }
  }
  // Ticked with or without a client: the gauge runs on, and what it says with nobody listening is
  // dropped.
  const std::string out = device_.tick(now);
  if (client_ && !out.empty()) pty_.write(out);
}

void Simulator::step(int maxWaitMs) {
  if (maxWaitMs < 0) maxWaitMs = 0;
  const uint64_t now = nowMs();
  const uint64_t wake = nextWake();
  // The smaller of the two waits is chosen in 64 bits, since a distant deadline may not fit an
  // int. With now 200, wake 250 and a limit of 1000 it sleeps 50 ms.
  const int timeout = wake <= now ? 0 : static_cast<int>(std::min<uint64_t>(wake - now, static_cast<uint64_t>(maxWaitMs)));

  pollfd fds[3];
  nfds_t count = 0;
  int wakeIdx = -1, masterIdx = -1, cmdIdx = -1;
  if (wakeRead_ >= 0) {
    wakeIdx = static_cast<int>(count);
    fds[count++] = pollfd{wakeRead_, POLLIN, 0};
  }
  // Without a client the master would report a hang-up on every poll and the loop would spin. With
  // the input queue full it is left out too, so that the client's bytes wait in the terminal.
  if (pty_.isOpen() && client_ && device_.inputQueued() < kMaxInputQueued) {
    masterIdx = static_cast<int>(count);
    fds[count++] = pollfd{pty_.masterFd(), POLLIN, 0};
  }
  if (commandFd_ >= 0) {
    cmdIdx = static_cast<int>(count);
    fds[count++] = pollfd{commandFd_, POLLIN, 0};
  }
  const int r = ::poll(fds, count, timeout);
  // An interrupted poll is no failure; the guards on r > 0 below then skip the events, which were
  // not filled in.
  if (r < 0 && errno != EINTR) {
    fail(std::string("poll failed: ") + std::strerror(errno));
    return;
  }

  if (r > 0 && wakeIdx >= 0 && fds[wakeIdx].revents) {
    char buf[64];
    while (::read(wakeRead_, buf, sizeof buf) > 0) {
    }
  }
  if (r > 0 && cmdIdx >= 0 && fds[cmdIdx].revents && commandFd_ >= 0) readCommands();

  // Checked again because a command just read may have unplugged the port, or replugged it, which
  // also clears client_; the events would then belong to the old terminal.
  if (r > 0 && masterIdx >= 0 && fds[masterIdx].revents && pty_.isOpen() && client_) {
    if (fds[masterIdx].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Closing the port does not switch the gauge off. Its output is dropped until the regular
      // check finds a client again.
      client_ = false;
      nextClientCheck_ = nowMs() + kClientCheckMs;
      log("the port was closed");
    } else if (fds[masterIdx].revents & POLLIN) {
      // Asks for no more than the queue has room for: with 4000 bytes queued, at most 96.
      const std::string data = pty_.read(kMaxInputQueued - device_.inputQueued());
      if (!data.empty()) device_.receive(data, nowMs());
    }
  }

  // After a stop nothing more that is due is started, and no more output is written.
  if (!stop_.load()) doDue(nowMs());
}

int Simulator::run() {
  while (!stop_.load()) step(1000);
  shutdown();
  return exitCode();
}

}  // namespace sim
