/*
 * Turns textual fault descriptions into options for the simulated boot loader and wraps the model
 * so that the gauge device can drive it through the TargetHook interface. Checking and building go
 * through the same parser, so a setting that passes the check also builds. Once built, received
 * bytes and the time go to the model, and its replies come back as a string. After a batch of
 * bytes the hook compares the model's refusal count with the last one it saw to decide on a
 * warning.
 */
#include "target_bridge.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tools/simulator/target_model.h"

namespace sim {

namespace {

// Empty fields are kept: "drop:A3:" gives three parts, the last empty, and an empty text gives one
// empty part, so element 0 exists for any input.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (;;) {
    const std::size_t e = s.find(sep, b);
    out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return out;
    b = e + 1;
  }
}

// The leading digit is required because strtoull itself would take blanks and signs and wrap "-1"
// to a huge value. Without 0x the base is 10, so "010" is ten.
bool toU32(const std::string& s, uint32_t* v) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex && !std::isxdigit(static_cast<unsigned char>(s[2]))) return false;
  const unsigned long long x = std::strtoull(s.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (errno || *end || x > 0xFFFFFFFFull) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

bool toShare(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double x = std::strtod(s.c_str(), &end);
  if (*end || !std::isfinite(x) || x < 0.0 || x > 1.0) return false;
  *v = x;
  return true;
}

bool toCommand(const std::string& s, uint8_t* c) {
  if (s.size() != 2) return false;
  char* end = nullptr;
  const unsigned long x = std::strtoul(s.c_str(), &end, 16);
  if (*end) return false;
  *c = static_cast<uint8_t>(x);
  return true;
}

// Appends to the list, so repeated faults for one command add up. With fromOne a 0 is refused,
// since counts start at 1 and it would never match.
bool toList(const std::string& s, std::vector<uint32_t>* out, bool fromOne) {
  for (const std::string& part : split(s, ',')) {
    uint32_t v;
    if (!toU32(part, &v) || (fromOne && v == 0)) return false;
    out->push_back(v);
  }
  return true;
}

bool buildOptions(const TargetSettings& s, TargetOptions* o, std::string* error) {
  o->ispEntryDelayMs = s.ispDelayMs;
  o->startInIspMode = s.startInIsp;
  o->neverEnterIsp = s.neverIsp;
  o->randomSeed = s.seed;
  for (const std::string& fault : s.faults) {
    const std::vector<std::string> f = split(fault, ':');
    bool ok = false;
    if (f[0] == "drop" && f.size() == 3) {
      uint8_t c;
      // The command must be parsed first: && guarantees that c is set before it is used as the map
      // key.
      ok = toCommand(f[1], &c) && toList(f[2], &o->dropReplyNth[c], true);
    } else if (f[0] == "drop-share" && f.size() == 3) {
      uint8_t c;
      ok = toCommand(f[1], &c) && toShare(f[2], &o->dropReplyFraction[c]);
    } else if (f[0] == "corrupt-read" && f.size() == 2) {
      ok = toList(f[1], &o->corruptReadNth, true);
    } else if (f[0] == "corrupt-share" && f.size() == 2) {
      ok = toShare(f[1], &o->corruptReadFraction);
    } else if (f[0] == "stuck" && f.size() == 2) {
      ok = toList(f[1], &o->stuckOffsets, false);
    } else if (f[0] == "read-length" && f.size() == 2) {
      uint32_t n;
      // 140 is the size of the model's read reply buffer: 4 address bytes, 128 data bytes and 8
      // spare.
      ok = toU32(f[1], &n) && n <= 140;
      if (ok) o->readReplyLength = n;
    }
    if (!ok) {
      if (error) *error = "bad fault description: " + fault;
      return false;
    }
  }
  return true;
}

class ModelHook : public TargetHook {
 public:
  ModelHook(TargetOptions o, std::function<void(const std::string&)> warn)
      : model_(std::move(o)), warn_(std::move(warn)) {}
  std::string receive(const std::string& bytes, uint64_t nowMs) override {
    const std::vector<uint8_t> r =
        model_.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), static_cast<uint32_t>(nowMs));
    if (model_.refusedRuns() != refusedSeen_) {
      refusedSeen_ = model_.refusedRuns();
      // The PC sends the run command twice: one notice unless the flash was
      // written or erased in between.
      const uint32_t changes = model_.commandsReceived(kWriteCommand) + model_.commandsReceived(kEraseCommand);
      // With 12 erase and write packets so far, a first refusal warns and stores 12; the second
      // run command finds the same count and reason and stays silent.
      if (warn_ && (changes != changesAtNotice_ || model_.refusal() != lastNotice_))
        warn_("boot loader: the application is not started, the target stays in ISP mode: " + model_.refusal());
      changesAtNotice_ = changes;
      lastNotice_ = model_.refusal();
    }
    return std::string(r.begin(), r.end());
  }
  bool ispActive() const override { return model_.ispActive(); }
  // The reset keeps the model's counters, so the values remembered here stay comparable after a
  // power cycle.
  void powerLost() override { model_.reset(); }

 private:
  // Must equal the erase and write codes in the model's source, or changes to the flash go
  // unnoticed here.
  static constexpr uint8_t kEraseCommand = 0xA2, kWriteCommand = 0xA3;
  TargetModel model_;
  std::function<void(const std::string&)> warn_;
  int refusedSeen_ = 0;
  uint32_t changesAtNotice_ = 0;
  std::string lastNotice_;
};

}  // namespace

bool checkTargetSettings(const TargetSettings& settings, std::string* error) {
  TargetOptions o;
  return buildOptions(settings, &o, error);
}

std::unique_ptr<TargetHook> makeTargetHook(const TargetSettings& settings, std::string* error,
                                           std::function<void(const std::string&)> warn) {
  TargetOptions o;
  if (!buildOptions(settings, &o, error)) return nullptr;
  return std::make_unique<ModelHook>(std::move(o), std::move(warn));
}

}  // namespace sim
