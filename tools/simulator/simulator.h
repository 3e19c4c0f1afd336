// The simulator as a whole: the gauge device on a pseudo-terminal, run by a
// poll loop on a real (or any) millisecond clock, with timed events and text
// commands for power, unplugging and quitting.
//
// Embedding: construct, start(), then either run() on a thread of its own and
// stop it with requestStop(), or call step() from an existing loop.
// requestStop() may be called from any thread and from a signal handler;
// everything else belongs to the thread that runs the loop.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "gauge_model/gauge_device.h"
#include "platform/clock.h"
#include "pty_port.h"

namespace sim {

// When the gauge switches itself on after (re)plugging.
enum class PowerOnPolicy {
  OnOpen,   // when a client opens the port and still holds it powerOnDelayMs later
  AtStart,  // powerOnDelayMs after the pty was created
  Manual,   // only on the "on" command or a timed power cycle
};

struct SimOptions {
  LineConfig lines;
  std::string linkPath;  // symbolic link kept pointing at the current slave side; empty: none
  std::string pathFile;  // file that receives the current slave path; empty: none
  PowerOnPolicy powerOn = PowerOnPolicy::OnOpen;
  uint32_t powerOnDelayMs = 200;
  std::optional<uint32_t> powerCycleAfterMs;  // power off this long after start ...
  uint32_t offForMs = 1000;                   // ... and on again this long after that
  std::optional<uint32_t> unplugAfterMs;      // unplug this long after start ...
  std::optional<uint32_t> replugAfterMs;      // ... and plug in again this long after that
  int commandFd = -1;        // command lines are read from here; -1: none
  bool quitOnEof = false;    // end of the command input stops the simulator
  bool paceInput = true;     // the PC's bytes reach the target at the line's rate
  pid_t watchParent = 0;     // stop when the parent process is no longer this one; 0: no watch
};

enum class Command { PowerOn, PowerOff, Unplug, Replug, Quit };

class Simulator {
 public:
  // The target (boot loader model) is optional; the simulator owns it.
  Simulator(SimOptions opts, platform::Clock& clock, std::unique_ptr<TargetHook> target = nullptr);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Creates the pty, the link and the path file, and schedules the timed events.
  bool start(std::string* error);
  // Loops until a quit command, requestStop(), end of commands with quitOnEof,
  // the parent's death or a failure. Returns 0, or 1 after a failure.
  int run();
  // One pass of the loop: waits up to maxWaitMs for input or the next due
  // event, then does everything due.
  void step(int maxWaitMs);

  void requestStop() noexcept;
  bool stopping() const { return stop_.load(); }
  // 0, or 1 when the loop stopped because something failed.
  int exitCode() const { return failed_ ? 1 : 0; }

  // Handles one command line: on, off, unplug, replug, quit, "send TEXT"
  // (TEXT and CR LF go out on the line) or "hex BYTES" (bytes given as hex
  // pairs, blanks allowed). Returns false with a message for anything else.
  bool handleCommandLine(const std::string& line, std::string* error);

  std::string slavePath() const;  // empty while unplugged
  bool plugged() const { return pty_.isOpen(); }
  bool clientPresent() const { return client_; }
  const GaugeDevice& device() const { return device_; }
  // Milliseconds since start().
  uint64_t nowMs();

  // Called on the loop thread with the new slave path after start() and each replug.
  std::function<void(const std::string&)> onPathChanged;
  // Events worth a line in a verbose log (power, plugging, clients).
  std::function<void(const std::string&)> onLog;
  // Problems: rejected commands, failures.
  std::function<void(const std::string&)> onWarning;

 private:
  void apply(Command c);
  void plugIn(std::string* error);
  void unplug();
  void fail(const std::string& message);
  void log(const std::string& message);
  void warn(const std::string& message);
  void shutdown();
  void readCommands();
  void doDue(uint64_t now);
  uint64_t nextWake() const;

  SimOptions opts_;
  platform::Clock& clock_;
  std::unique_ptr<TargetHook> target_;
  GaugeDevice device_;
  PtyPort pty_;
  std::string currentPath_;
  mutable std::mutex mutex_;  // guards currentPath_
  std::atomic<bool> stop_{false};
  bool failed_ = false;
  int wakeRead_ = -1, wakeWrite_ = -1;

  uint32_t lastMillis_ = 0;
  uint64_t elapsed_ = 0;

  bool client_ = false;
  uint64_t nextClientCheck_ = 0;
  bool awaitingOpen_ = false;
  std::optional<uint64_t> autoPowerAt_;
  std::vector<std::pair<uint64_t, Command>> timed_;
  uint64_t nextParentCheck_ = 0;
  int commandFd_ = -1;
  std::string commandBuf_;
};

}  // namespace sim
