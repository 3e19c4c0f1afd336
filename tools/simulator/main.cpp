// qor-gauge-sim: the KTR18 gauge (and optionally its boot loader) on a
// pseudo-terminal, for trying the data logger without the hardware.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "platform/clock.h"
#include "simulator.h"
#include "target_bridge.h"

namespace {

std::atomic<sim::Simulator*> g_sim{nullptr};

void onSignal(int) {
  const int saved = errno;
  if (sim::Simulator* s = g_sim.load()) s->requestStop();
  errno = saved;
}

void installSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a waiting poll returns at once
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

void say(const std::string& text) { (void)std::fprintf(stderr, "qor-gauge-sim: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  // A parent may start us with standard streams closed; keep their numbers
  // taken so that no pty or pipe is mistaken for them.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
  std::vector<std::string> args(argv + 1, argv + argc);
  sim::ProgramOptions opts;
  std::string error;
  if (!sim::parseArgs(args, &opts, &error)) {
    say(error);
    (void)std::fprintf(stderr, "Try 'qor-gauge-sim --help'.\n");
    return sim::kExitUsage;
  }
  if (opts.help) {
    (void)std::fputs(sim::usageText().c_str(), stdout);
    return sim::kExitOk;
  }
  if (!opts.scriptPath.empty() && !sim::loadScript(opts.scriptPath, &opts.sim.lines.script, &error)) {
    say(error);
    return sim::kExitUsage;
  }
  std::unique_ptr<sim::TargetHook> target;
  if (opts.target.enabled) {
    target = sim::makeTargetHook(opts.target, &error, say);
    if (!target) {
      say(error);
      return sim::kExitUsage;
    }
  }
  opts.sim.commandFd = opts.readStdin ? STDIN_FILENO : -1;
  const pid_t parent = ::getppid();
  opts.sim.watchParent = opts.watchParent && parent > 1 ? parent : 0;

  platform::SystemClock clock;
  sim::Simulator simulator(opts.sim, clock, std::move(target));
  const bool verbose = opts.verbose;
  simulator.onPathChanged = [&simulator](const std::string& path) {
    if (std::fprintf(stdout, "%s\n", path.c_str()) < 0 || std::fflush(stdout) != 0) simulator.requestStop();
  };
  simulator.onLog = [verbose](const std::string& m) {
    if (verbose) say(m);
  };
  simulator.onWarning = [](const std::string& m) { say(m); };

  g_sim.store(&simulator);
  installSignals();
  if (!simulator.start(&error)) {
    g_sim.store(nullptr);
    say(error);
    return sim::kExitFailure;
  }
  const int rc = simulator.run();
  g_sim.store(nullptr);
  return rc;
}
