#include "tools/recorder/record_session.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <optional>

#include "link/line_parser.h"
#include "link/port_discovery.h"
#include "link/receiver.h"
#include "recording/csv_export.h"
#include "recording/log_file.h"
#include "tools/console_text.h"
#include "tools/recorder/outputs.h"
#include "tools/recorder/record_options.h"
#include "tools/recorder/sample_selector.h"
#include "units/units.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/setupapi_scanner.h"
#else
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/sysfs_scanner.h"
#include "tools/recorder/broker_link.h"
#include "tools/recorder/mosquitto_publisher.h"
#include "tools/recorder/spool_queue.h"
#endif
#include <filesystem>

#include "platform/file_io.h"

namespace recorder {

namespace {

// How often a missing port is looked for again (the window's detection runs
// every half second too).
constexpr uint64_t kRetryMs = 500;
// The longest wait for bytes: a signal, the duration and the status line's
// clock are looked at least this often.
constexpr uint64_t kPollMs = 250;
// The status line is redrawn at most this often when something changed, and at
// least this often for its clock.
constexpr uint64_t kStatusMinMs = 250, kStatusMaxMs = 1000;
// A bridge that appears while qor-record waits may refuse to open for a moment
// (udev sets the device's group and mode just after the node appears); it is
// tried this long before the failure counts.
constexpr uint64_t kAppearGraceMs = 2000;
// After bytes arrived, the pause before the port is read again: about a 12-byte
// line at 1745 bytes a second.
constexpr uint64_t kCoalesceMs = 8;
// At the start, the broker's first answer is awaited this long (in waits of
// 100 ms): a refusal then is a configuration error (exit 11); a broker that
// does not answer is retried while the recording runs.
constexpr int kBrokerCheckWaits = 50;
// With a broker, readings are stored (into the queue, then the CSV and the log)
// in groups of this long: one sync of the queue for the group.
constexpr uint64_t kBatchMs = 100;
constexpr std::size_t kBatchMost = 256;
// While a backlog goes out, the broker's acknowledgements are looked for at
// least this often: a window (64 messages) per look.
constexpr uint64_t kAckLookMs = 5;
// At a clean end, the queue's rest is handed to a connected broker for at most this long.
constexpr uint64_t kDrainMs = 5000;

std::string HoursMinutesSeconds(uint64_t ms) {
  const uint64_t s = ms / 1000;
  char b[48];
  std::snprintf(b, sizeof b, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
  return b;
}

// Sleeps; on POSIX systems a signal cuts the sleep short.
void SystemPause(uint32_t ms) {
#ifdef _WIN32
  ::Sleep(ms);
#else
  ::poll(nullptr, 0, static_cast<int>(ms));
#endif
}

// "Cannot write ..." from the log file reads "cannot write ..." after "qor-record: ".
std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The CSV of --csv-dir: DIR/NAME-YYYYMMDDTHHMMSS.csv after the start time; a
// name that is taken gets -2, -3, ... so an earlier file is never emptied.
std::string CsvInFolder(const std::string& dir, const std::string& name, const platform::LocalTime& t) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  const std::string base = dir + "/" + name + "-" + stamp;
  std::string path = base + ".csv";
  for (int n = 2;; ++n) {
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(platform::PathFromUtf8(path), ec);
    if (!std::filesystem::exists(st)) return path;
    path = base + "-" + std::to_string(n) + ".csv";
  }
}

#ifndef _WIN32
std::string HostName() {
  char b[256] = {};
  if (::gethostname(b, sizeof b - 1) != 0 || !b[0]) return "localhost";
  std::string h = b;
  for (char& c : h)
    if (c == '/' || c == '+' || c == '#') c = '_';
  return h;
}

// A topic prefix as one folder name: anything but letters, digits, '.', '-'
// and '_' as %XX (qor/pc1/press1 -> qor%2Fpc1%2Fpress1).
std::string FolderName(const std::string& prefix) {
  std::string out;
  for (unsigned char c : prefix) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out == "." || out == ".." ? "%2E" + out.substr(1) : out;
}

std::string DefaultSpool(const std::string& prefix) {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') base = state;
  else if (const char* home = std::getenv("HOME"); home && home[0]) base = std::string(home) + "/.local/state";
  else base = "/tmp";
  return base + "/qor-record/" + FolderName(prefix);
}
#endif

class Session {
 public:
  Session(const RecordOptions& o, const RecorderIo& io)
      : o_(o),
        io_(io),
        clock_(*io.clock),
#ifdef _WIN32
        systemScanner_(),
#else
        ports_(io.devRoot),
        systemScanner_(ports_, io.sysRoot, io.devRoot),
#endif
        scanner_(io.scanner ? *io.scanner : systemScanner_),
        systemPort_(io.port ? nullptr : platform::NewSystemSerialPort()),
        port_(io.port ? *io.port : *systemPort_),
        pause_(io.pause ? io.pause : std::function<void(uint32_t)>(SystemPause)),
        selector_(o.every, o.trigger ? std::optional<uint32_t>(o.triggerMilliPsi) : std::nullopt),
        status_(io.err, io.terminal && !o.quiet),
        lastMillis_(clock_.millis()),
        runStart_(clock_.now()),
        csvPath_(o.csvDir.empty() ? o.csv : CsvInFolder(o.csvDir, GaugeName(o), runStart_)) {
    port_.onReceive = [this](const uint8_t* data, std::size_t n) { receive(data, n); };
    handlers_.onLine = [this](std::string_view line) { onLine(line); };
  }

  ~Session() { port_.onReceive = nullptr; }  // a port passed in outlives the session

  int run() {
#ifndef _WIN32
    // The broker's settings are checked before the port is opened.
    if (!o_.mqttUrl.empty() && !startBroker()) return finishBroker(), exitCode_;
#endif
    // A --port that cannot be opened ends the run before any file is touched.
    if (!o_.port.empty()) {
      attempt(0);
      nextAttemptMs_ = kRetryMs;
    }
    if (exitCode_ < 0) openOutputs();

    while (exitCode_ < 0 && !done_) {
      if (io_.interrupt && io_.interrupt->load()) {
        endReason_ = "stopped";
        break;
      }
      const uint64_t now = elapsed();
      if (o_.durationMs && now >= o_.durationMs) {
        endReason_ = "--duration reached";
        break;
      }
      uint64_t wait = batchWait(port_.isOpen() ? kPollMs : kRetryMs, now);
#ifndef _WIN32
      if (link_ && link_->draining()) wait = std::min(wait, kAckLookMs);
#endif
      if (o_.durationMs) wait = std::min(wait, o_.durationMs - now);
      if (port_.isOpen()) {
        const uint64_t before = received_;
        port_.poll(static_cast<int>(wait));
        lineErrors();
        if (!port_.isOpen() && exitCode_ < 0 && !done_) {
          lost();
        } else if (received_ != before && exitCode_ < 0 && !done_) {
          // The line comes a few bytes at a time; letting the rest of it
          // arrive before reading again wakes the program about once a line
          // instead of once a byte or two (a latency timer, as USB serial
          // adapters have one).
          pause_(static_cast<uint32_t>(kCoalesceMs));
        }
      } else if (now >= nextAttemptMs_) {
        attempt(now);
        nextAttemptMs_ = now + kRetryMs;
      } else {
        // Sleeps until the next attempt (a signal cuts the sleep short).
        pause_(static_cast<uint32_t>(std::min(wait, nextAttemptMs_ - now)));
      }
#ifndef _WIN32
      if (!batch_.empty() && elapsed() >= batchSinceMs_ + kBatchMs) storeBatch();
      if (link_) link_->pump();
#endif
      drawStatus(false);
    }
    storeBatch();  // what came before the end
    if (exitCode_ >= 0) {
      port_.stop();
      finishBroker();
      status_.finish();
      return exitCode_;
    }
    drawStatus(true);
    port_.stop();
    finishBroker();
    status_.finish();
    const platform::LineErrors lineErrors = allLineErrors();
    if (!o_.quiet || lineErrors.total() > 0)
      say(std::to_string(stored_) + (stored_ == 1 ? " sample" : " samples") + " in " +
          HoursMinutesSeconds(elapsed()) + " (" + endReason_ +
          (lineErrors.total() > 0 ? "; line errors: " + platform::DescribeLineErrors(lineErrors) : "") + ")");
    return kExitOk;
  }

 private:
  // A notice or an error on standard error, above the status line.
  void say(const std::string& text) {
    status_.clear();
    tools::Printf(io_.err, "qor-record: %s\n", text.c_str());
    (void)std::fflush(io_.err);
    changed_ = true;
  }

  // The first failure ends the run with its exit code.
  void fail(int code, const std::string& message) {
    if (exitCode_ >= 0) return;
    exitCode_ = code;
    say(message);
  }

  uint64_t elapsed() {
    const uint32_t now = clock_.millis();
    elapsedMs_ += static_cast<uint32_t>(now - lastMillis_);
    lastMillis_ = now;
    return elapsedMs_;
  }

  // ---------------------------------------------------------------- outputs

  // Every output is opened before any loses its content: a log that cannot
  // be written leaves an existing CSV file as it was. Once both exist they are
  // asked whether they are one file (a spelling of a path that was not there
  // before can name the CSV: a link, \\?\, a trailing dot, an 8.3 name): then
  // what this run created is removed again and nothing is written.
  void openOutputs() {
    std::string error;
    if (!o_.csvDir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(platform::PathFromUtf8(o_.csvDir), ec);
    }
    if (!csv_.open(csvPath_, io_.stdoutClosed, &error)) {
      fail(kExitOutput, error);
      return;
    }
    if (!o_.log.empty()) {
      const std::string logCreated = CreateIfMissing(o_.log);
      if (csv_.sameFileAs(o_.log)) {
        csv_.discard();
        if (!logCreated.empty()) RemoveCreated(logCreated);
        fail(kExitUsage, "--csv and --log name the same file (" + o_.log +
                             ")\nTry 'qor-record --help' for more information.");
        return;
      }
      // The log is appended to, never emptied: its header line is the test.
      log_.emplace(clock_, o_.log);
      if (!logWritten(log_->AppendHeaderLine()) || !syncLog()) {
        csv_.discard();
        if (!logCreated.empty()) RemoveCreated(logCreated);
        return;
      }
    }
    if (!csv_.truncate(&error) || !csv_.write(recording::CsvHeader(), &error) || !csv_.sync(&error))
      fail(kExitOutput, error);
  }

  // After a write to the log: ends the run when it failed.
  bool logWritten(bool ok) {
    if (!ok) fail(kExitOutput, LowerFirst(log_->lastError()));
    return ok;
  }

  // Forces the log's lines to the disk (the log file opens and closes the file
  // for every line, so it is opened once more for this).
  bool syncLog() {
    if (SyncFile(log_->fileName())) return true;
    fail(kExitOutput, "cannot write " + log_->fileName() + ": " + std::strerror(errno));
    return false;
  }

  // ---------------------------------------------------------------- readings

  void receive(const uint8_t* data, std::size_t n) {
    received_ += n;
    receiver_->receive(data, n);
    while (receiver_->pump(handlers_) > 0) {
    }
  }

  void onLine(std::string_view line) {
    if (exitCode_ >= 0 || done_) return;
    const link::ParsedLine p = link::ParseLine(line, o_.unit);
    if (p.kind == link::ParsedLine::Kind::Range) {
      storeBatch();  // the readings before it go first, in the log too
      if (exitCode_ >= 0 || done_) return;
#ifndef _WIN32
      if (link_) link_->setRange(RangeJson(p.rangeBar));
#endif
      if (log_) logWritten(log_->AppendRangeLine(p.rangeBar)) && syncLog();
      return;
    }
    if (p.kind != link::ParsedLine::Kind::Reading) return;
    lastText_ = p.valueText;
    changed_ = true;
    if (!selector_.offer(p.result)) return;
#ifndef _WIN32
    if (link_) {
      // Stored with the others of the next moment (storeBatch), with the time of now.
      if (batch_.empty()) batchSinceMs_ = elapsed();
      batch_.push_back({p.valueText, clock_.now()});
      if (batch_.size() >= kBatchMost) storeBatch();  // lines faster than any gauge's: memory stays flat
      return;
    }
#endif
    const platform::LocalTime t = clock_.now();
    if (stored_ == 0) first_ = t;
    store(p.valueText, t);
  }

  // With a broker, the readings of up to kBatchMs: into the queue together,
  // forced to the disk with one sync, and then each to the CSV and the log as
  // without a broker (each with the time it came). A power cut then never
  // leaves a sample in the CSV that the queue lost.
  void storeBatch() {
#ifndef _WIN32
    if (batch_.empty()) return;
    std::vector<Pending> pending;
    pending.swap(batch_);
    if (exitCode_ >= 0 || done_) return;
    if (o_.samples) pending.resize(std::min<uint64_t>(pending.size(), o_.samples - stored_));
    std::vector<std::string> messages;
    for (const Pending& p : pending) {
      if (stored_ + messages.size() == 0) first_ = p.time;
      messages.push_back(SampleJson(runStart_, stored_ + messages.size(), p.time, first_, p.text));
    }
    link_->addSamples(messages.data(), messages.size());
    for (std::size_t i = 0; i < pending.size() && exitCode_ < 0 && !done_; ++i) store(pending[i].text, pending[i].time);
#endif
  }

  // The next wait of the loop ends when the readings waiting to be stored are due.
  uint64_t batchWait(uint64_t wait, uint64_t now) const {
#ifndef _WIN32
    if (!batch_.empty()) return std::min(wait, batchSinceMs_ + kBatchMs > now ? batchSinceMs_ + kBatchMs - now : 0);
#else
    (void)now;
#endif
    return wait;
  }

  void store(const std::string& text, const platform::LocalTime& t) {
    const std::string row = recording::CsvRow(stored_, t, first_, text);
    std::string error;
    if (csv_.terminal()) status_.clear();
    if (!csv_.write(row, &error)) {
      fail(kExitOutput, error);
      return;
    }
    if (log_ && !log_->AppendValueLine(text)) {
      // Both files end on the same sample: the row goes again. Where it
      // cannot (standard output, a pipe), the message says so.
      const bool same = csv_.retract();
      logWritten(false);
      if (!same) say("the CSV holds one sample more than the log (" + text + ")");
      return;
    }
    // Both lines are written before either is synced: the file system commits
    // the second file's change with the first one's, which halves the cost.
    if (!csv_.sync(&error)) {
      fail(kExitOutput, error);
      return;
    }
    if (log_ && !syncLog()) return;
    ++stored_;
    if (o_.samples && stored_ >= o_.samples) {
      done_ = true;
      endReason_ = "--samples reached";
    }
  }

  // ---------------------------------------------------------------- the port

  // The device to open: --port, or the first CP210x bridge the scan finds.
  std::string device() {
    if (!o_.port.empty()) return o_.port;
    const auto devices = scanner_.presentUsbDevices();
    bridgeNeedsDriver_ = link::BridgeNeedsDriver(devices);
    const int com = link::FindBridgePort(devices);
    if (com <= 0) return {};
#ifdef _WIN32
    return "COM" + std::to_string(com);
#else
    return ports_.pathFor(com);
#endif
  }

  void attempt(uint64_t now) {
    const bool firstAttempt = firstAttempt_;
    firstAttempt_ = false;
    const std::string path = device();
    if (path.empty()) {
      setBrokerStatus("waiting for port");
      // A bridge without its driver offers no port: said once while it is there.
      const bool needsDriver = bridgeNeedsDriver_;
      if (needsDriver && !saidDriver_)
        say("a CP210x bridge is plugged in but has no driver, so it offers no port: install the Silicon Labs "
            "CP210x driver; waiting for its port");
      else if (!needsDriver && !everOpened_ && !announcedWait_ && !o_.quiet)
        say("waiting for a CP210x bridge to be plugged in");
      saidDriver_ = needsDriver;
      announcedWait_ = true;
      appearedAtMs_.reset();
      return;
    }
    std::string error;
    if (port_.start(path, &error)) {
      opened(path);
      return;
    }
    const int err = port_.lastOpenFailure().code;
    if (!everOpened_ && o_.waitPort && err == ENOENT) {
      // --wait-port: the gauge is not plugged in yet.
      if (!announcedWait_ && !o_.quiet) say("waiting for " + o_.port + " to appear");
      announcedWait_ = true;
      appearedAtMs_.reset();
      setBrokerStatus("waiting for port");
      return;
    }
    if (!everOpened_ && o_.waitPort) {
      // It appeared but does not open yet (udev may not have set its group): a moment's grace.
      if (!appearedAtMs_) appearedAtMs_ = now;
      if (now - *appearedAtMs_ >= kAppearGraceMs) fail(kExitPortOpen, error);
      return;
    }
    if (!everOpened_) {
      // At the start: a --port or a bridge that is there but cannot be opened
      // ends the run. One that has just appeared gets a moment first.
      if (!appearedAtMs_) appearedAtMs_ = now;
      if (!o_.port.empty() || firstAttempt || now - *appearedAtMs_ >= kAppearGraceMs) fail(kExitPortOpen, error);
      return;
    }
    // After an unplug: a device that is not there yet is what is awaited; any
    // other reason is said once, and the wait goes on.
    if (err != ENOENT && err != lastReportedErrno_) say(error + "; still waiting");
    lastReportedErrno_ = err;
  }

  // Bytes lost or garbled on the line: said once, as a fault of the line (the
  // port stays open); the counts go into the summary.
  void lineErrors() {
    const platform::LineErrors now = port_.lineErrors();
    if (now.total() == 0) return;
    lineErrorsNow_ = now;
    if (saidLineErrors_) return;
    saidLineErrors_ = true;
    say("errors on the line from " + path_ + " (" + platform::DescribeLineErrors(now) +
        "): bytes were lost or garbled; check the cable and the gauge (this is not an unplug)");
  }

  // Every line error of the run, over every time the port was open.
  platform::LineErrors allLineErrors() const {
    platform::LineErrors e = lineErrorsBefore_;
    e.overrun += lineErrorsNow_.overrun;
    e.framing += lineErrorsNow_.framing;
    e.parity += lineErrorsNow_.parity;
    e.bufferOverflow += lineErrorsNow_.bufferOverflow;
    e.breaks += lineErrorsNow_.breaks;
    return e;
  }

  void opened(const std::string& path) {
    // A line cut short by the unplug is not glued to the first one after it.
    receiver_ = std::make_unique<link::Receiver>();
    if (everOpened_) say(path + " is back; recording goes on");
    else if (!o_.quiet) say("recording from " + path);
    everOpened_ = true;
    setBrokerStatus("online");
    path_ = path;
    lineErrorsBefore_ = allLineErrors();
    lineErrorsNow_ = {};
    lastReportedErrno_ = 0;
    appearedAtMs_.reset();
    changed_ = true;
  }

  void lost() {
    storeBatch();
    setBrokerStatus("waiting for port");
    const std::string why = port_.faultDetail();
    say(path_ + " went away" + (why.empty() ? "" : " (" + why + ")") + "; waiting for " +
        (o_.port.empty() ? std::string("a CP210x bridge") : std::string("it to come back")));
    nextAttemptMs_ = elapsed() + kRetryMs;
  }

  // ---------------------------------------------------------------- the broker

  void setBrokerStatus(const char* status) {
#ifndef _WIN32
    if (link_) link_->setStatus(status);
#else
    (void)status;
#endif
  }

  // At the end, whatever the reason: the queue's rest and "offline" to a
  // connected broker, then a clean disconnect.
  void finishBroker() {
#ifndef _WIN32
    if (!link_) return;
    link_->finish(exitCode_ == kExitBroker ? 0 : kDrainMs, [this] { return elapsed(); });
    if (link_->backlog() > 0 && exitCode_ != kExitBroker && !o_.quiet)
      say(std::to_string(link_->backlog()) + " samples stay queued in " + queue_->dir() +
          " for the broker; they go out first at the next start");
    link_.reset();
#endif
  }

#ifndef _WIN32
  // Opens the queue, starts the connection and waits for the broker's first
  // answer: a refusal of the user, the password or the certificate ends the
  // run (exit 11); a broker that does not answer is retried in the background.
  bool startBroker() {
    BrokerSettings b;
    b.host = o_.mqttHost;
    b.port = o_.mqttPort;
    b.tls = o_.mqttTls;
    b.cafile = o_.mqttCafile;
    b.user = o_.mqttUser;
    if (!o_.mqttPasswordFile.empty()) {
      std::ifstream in(o_.mqttPasswordFile, std::ios::binary);
      if (!in || !std::getline(in, b.password)) {
        fail(kExitUsage, "cannot read the password file " + o_.mqttPasswordFile + ": " +
                             (in ? std::string("it is empty") : std::string(std::strerror(errno))));
        return false;
      }
      if (!b.password.empty() && b.password.back() == '\r') b.password.pop_back();
    } else if (const char* env = std::getenv("QOR_MQTT_PASSWORD"); env && !o_.mqttUser.empty()) {
      b.password = env;
    }
    const std::string prefix = o_.topic.empty() ? "qor/" + HostName() + "/" + GaugeName(o_) : o_.topic;
    b.clientId = "qor-record:" + prefix;
    b.willTopic = prefix + "/status";

    queue_ = std::make_unique<SpoolQueue>();
    std::string error;
    if (!queue_->open(o_.spool.empty() ? DefaultSpool(prefix) : o_.spool, o_.spoolLimitMiB << 20, &error)) {
      queue_.reset();
      fail(kExitOutput, error);
      return false;
    }
    Publisher* pub = io_.publisher;
    if (!pub) {
      ownPublisher_ = std::make_unique<MosquittoPublisher>(b);
      pub = ownPublisher_.get();
    }
    link_ = std::make_unique<BrokerLink>(*pub, *queue_, prefix, [this](const std::string& text) { say(text); });
    pub->start();
    for (int i = 0; i < kBrokerCheckWaits && link_->state() == BrokerLink::State::kConnecting; ++i) {
      if (io_.interrupt && io_.interrupt->load()) break;
      pub->wait(100);
      link_->pump();
    }
    if (link_->state() == BrokerLink::State::kRefused) {
      fail(kExitBroker, "the broker at " + o_.mqttUrl + " refuses the user or the password (" +
                            link_->lastFailure() + ")");
      return false;
    }
    if (link_->state() == BrokerLink::State::kTlsFailed) {
      fail(kExitBroker, "the certificate of the broker at " + o_.mqttUrl + " does not verify (" +
                            link_->lastFailure() + ")");
      return false;
    }
    if (link_->state() == BrokerLink::State::kConnected && !o_.quiet) say("publishing to " + o_.mqttUrl + " under " + prefix);
    if (link_->backlog() > 0)
      say(std::to_string(link_->backlog()) + " samples of an earlier run are queued; they go out first");
    link_->started();
    return true;
  }
#endif

  // ---------------------------------------------------------------- status line

  void drawStatus(bool force) {
    if (!status_.enabled()) return;
    const uint64_t now = elapsed();
    const uint64_t since = now - lastDrawMs_;
    if (!force && drawnOnce_ && since < kStatusMaxMs && !(changed_ && since >= kStatusMinMs)) return;
    std::string state;
    if (!port_.isOpen()) {
      state = everOpened_ ? "port gone, waiting for it" : "waiting for the port";
    } else if (selector_.waiting()) {
      state = "waiting for trigger >= " + *o_.trigger + " " + std::string(units::UnitName(o_.unit));
    } else {
      state = "recording";
    }
    std::string broker;
#ifndef _WIN32
    if (link_) broker = " | " + link_->statusText();
#endif
    status_.show((lastText_.empty() ? std::string("--") : lastText_) + " | " + std::to_string(stored_) +
                 (stored_ == 1 ? " sample" : " samples") + " | " + HoursMinutesSeconds(now) + " | " + state + broker);
    lastDrawMs_ = now;
    drawnOnce_ = true;
    changed_ = false;
  }

  const RecordOptions& o_;
  const RecorderIo& io_;
  platform::Clock& clock_;
#ifdef _WIN32
  platform::SetupApiScanner systemScanner_;
#else
  platform::PortTable ports_;
  platform::SysfsScanner systemScanner_;
#endif
  platform::DeviceScanner& scanner_;
  std::unique_ptr<platform::PolledSerialPort> systemPort_;
  platform::PolledSerialPort& port_;
  std::function<void(uint32_t)> pause_;
  std::unique_ptr<link::Receiver> receiver_ = std::make_unique<link::Receiver>();
  link::Receiver::Handlers handlers_;
  SampleSelector selector_;
  CsvOutput csv_;
  std::optional<recording::LogFile> log_;
  StatusLine status_;

  int exitCode_ = -1;  // set by the first failure
  bool done_ = false;  // --samples reached
  std::string endReason_;
  uint64_t stored_ = 0;
  uint64_t received_ = 0;  // bytes from the port
  platform::LocalTime first_;
  std::string lastText_;

  uint32_t lastMillis_;
  uint64_t elapsedMs_ = 0;

  bool bridgeNeedsDriver_ = false;  // the last scan found a bridge without its driver
  bool saidDriver_ = false;
  bool saidLineErrors_ = false;
  platform::LineErrors lineErrorsBefore_, lineErrorsNow_;

  bool firstAttempt_ = true;
  bool everOpened_ = false;
  bool announcedWait_ = false;
  std::optional<uint64_t> appearedAtMs_;
  int lastReportedErrno_ = 0;
  uint64_t nextAttemptMs_ = 0;
  std::string path_;

  bool changed_ = true;
  bool drawnOnce_ = false;
  uint64_t lastDrawMs_ = 0;

  platform::LocalTime runStart_;  // the run's name in the broker's messages
  std::string csvPath_;
#ifndef _WIN32
  std::unique_ptr<SpoolQueue> queue_;
  std::unique_ptr<Publisher> ownPublisher_;
  std::unique_ptr<BrokerLink> link_;  // after the two it uses: destroyed first
  struct Pending {
    std::string text;
    platform::LocalTime time;
  };
  std::vector<Pending> batch_;  // readings to store (with a broker), from batchSinceMs_
  uint64_t batchSinceMs_ = 0;
#endif
};

}  // namespace

int RunRecorder(const std::vector<std::string>& args, const RecorderIo& io) {
  RecordOptions o;
  std::string error;
  if (!ParseRecordArgs(args, &o, &error)) {
    tools::Printf(io.err, "qor-record: %s\nTry 'qor-record --help' for more information.\n", error.c_str());
    return kExitUsage;
  }
  if (o.help) {
    tools::Write(io.out, UsageText());
    return kExitOk;
  }
  if (o.version) {
    tools::Write(io.out, VersionText());
    return kExitOk;
  }
  if (!o.log.empty() && SameOutput(o.csv, o.log)) {
    tools::Printf(io.err, "qor-record: --csv and --log name the same file (%s)\nTry 'qor-record --help' for more information.\n",
                 o.log.c_str());
    return kExitUsage;
  }
  return Session(o, io).run();
}

}  // namespace recorder
