/*
 * Carries stored samples from the queue on disk to the broker and reports changes of the
 * connection in words. Samples are appended to the queue first and read back from there by fill(),
 * which keeps a limited number of unacknowledged messages in window_; onAcked() releases them from
 * the queue in order. The window and the queue's read position belong together: wherever the
 * window is cleared, the queue is rewound too, so that unacknowledged samples are read again.
 * pump() has to be called regularly, since events of the publisher take effect only there.
 */
#include "tools/recorder/broker_link.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "recording/csv_export.h"

namespace recorder {

namespace {

// A JSON number as the grammar has it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(const std::string& s) {
  std::size_t i = 0;
  auto digits = [&] {
    // Moves i past a run of digits and tells whether there was at least one, so "12." and "1e"
    // fail.
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero stands alone: for "012" i stops at 1 and the length comparison at the end
  // rejects the text.
  if (i < s.size() && s[i] == '0') ++i;
  else if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size() && !s.empty();
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: bytes from 0x80 up, as in UTF-8 text, pass unchanged, while as
  // negative values they would fall under the control character case.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Splits the gauge's text at its first blank. The number goes into the JSON without quotes, so a
// text that is not a valid JSON number gives null instead; "---" yields pressure null and an empty
// unit, and the text field still holds the original.
std::string SampleJson(const platform::LocalTime& run, uint64_t index, const platform::LocalTime& time,
                       const platform::LocalTime& first, const std::string& valueText) {
  const std::size_t blank = valueText.find(' ');
  const std::string number = valueText.substr(0, blank);
  const std::string unit = blank == std::string::npos ? std::string() : valueText.substr(blank + 1);
  return "{\"run\":" + JsonString(recording::IsoLocalTime(run)) + ",\"sample\":" + std::to_string(index) +
         ",\"time\":" + JsonString(recording::IsoLocalTime(time)) +
         ",\"elapsed_s\":" + recording::ElapsedSeconds(time, first) +
         ",\"pressure\":" + (IsJsonNumber(number) ? number : std::string("null")) + ",\"unit\":" + JsonString(unit) +
         ",\"text\":" + JsonString(valueText) + "}";
}

std::string RangeJson(int32_t rangeBar) {
  const std::string value = std::to_string(rangeBar);
  return "{\"full_scale\":" + value + ",\"unit\":\"Bar\",\"text\":\"METER(Bar)= " + value + "\"}";
}

BrokerLink::BrokerLink(Publisher& publisher, SpoolQueue& queue, std::string prefix,
                       std::function<void(const std::string&)> say)
    : pub_(publisher), queue_(queue), prefix_(std::move(prefix)), say_(std::move(say)) {}

bool BrokerLink::addSample(const std::string& json) { return addSamples(&json, 1) == 1; }

std::size_t BrokerLink::addSamples(const std::string* jsons, std::size_t count) {
  std::vector<std::string_view> payloads(jsons, jsons + count);
  std::string error;
  SpoolQueue::Append r = SpoolQueue::Append::kOk;
  const std::size_t taken = queue_.append(payloads.data(), count, &r, &error);
  // A batch can be taken in part. If 3 of 5 samples go in after a refusal, this ends the old
  // refusal and its count, and the block below starts a new one with 2.
  if (taken > 0 && refusing_ != Refusal::kNone) {
    say_("the queue for the broker takes samples again; " + std::to_string(notQueued_) +
         (notQueued_ == 1 ? " sample was" : " samples were") + " kept in the CSV and the log only");
    refusing_ = Refusal::kNone;
    notQueued_ = 0;
  }
  if (taken < count) {
    // The count runs on when the reason changes, say from a full queue to a full disk; it starts
    // again at zero only once samples are taken.
    notQueued_ += count - taken;
    const Refusal now = r == SpoolQueue::Append::kFull      ? Refusal::kFull
                        : r == SpoolQueue::Append::kNoSpace ? Refusal::kNoSpace
                                                            : Refusal::kError;
    if (now != refusing_) {
      if (now == Refusal::kFull)
        say_("the queue for the broker in " + queue_.dir() + " is full (" +
             std::to_string(queue_.limit() >> 20) +
             " MiB): samples go on to the CSV and the log, not to the broker, until it has room again");
      else if (now == Refusal::kNoSpace)
        say_("the disk of the queue for the broker (" + queue_.dir() +
             ") is full: samples go on to the CSV and the log, not to the broker, until it has room again");
      else
        say_(error + ": samples go on to the CSV and the log, not to the broker");
      refusing_ = now;
    }
  }
  if (taken > 0) fill();
  return taken;
}

// The text is kept even without a connection, and publishRetained() sends it after the next
// connect. An unchanged status is not sent again, unlike a range.
void BrokerLink::setStatus(const std::string& status) {
  if (status == status_) return;
  status_ = status;
  uint64_t id = 0;
  if (state_ == State::kConnected) pub_.publish(prefix_ + "/status", status_, true, &id);
}

void BrokerLink::setRange(const std::string& json) {
  range_ = json;
  uint64_t id = 0;
  if (state_ == State::kConnected) pub_.publish(prefix_ + "/range", range_, true, &id);
}

void BrokerLink::publishRetained() {
  uint64_t id = 0;
  // An empty text has not been set yet. It must not go out, because in MQTT an empty retained
  // message deletes the one the broker holds.
  if (!status_.empty()) pub_.publish(prefix_ + "/status", status_, true, &id);
  if (!range_.empty()) pub_.publish(prefix_ + "/range", range_, true, &id);
}

void BrokerLink::lose(State state, const std::string& why) {
  state_ = state;
  lastFailure_ = why;
  // What was handed to the lost connection goes out again from the queue.
  window_.clear();
  queue_.rewind();
  sayState();
}

// A failure that happened before this call is said now; a connection that already stands is not.
void BrokerLink::started() {
  talking_ = true;
  sayState();
}

// Compares with the state last said, so retries that fail in the same way stay silent even if
// their reason differs.
void BrokerLink::sayState() {
  if (!talking_ || state_ == saidState_ || state_ == State::kConnecting) return;
  const State before = saidState_;
  saidState_ = state_;
  switch (state_) {
    case State::kConnected:
      // The first connection is no return: saidState_ is then still kConnecting and nothing is
      // said.
      if (before != State::kConnecting)
        say_("the broker is back; " + std::to_string(queue_.pending()) + " queued samples go out first");
      break;
    case State::kRefused:
      say_("the broker refuses the user or the password (" + lastFailure_ + "); samples are queued, retrying");
      break;
    case State::kTlsFailed:
      say_("the broker's certificate does not verify (" + lastFailure_ + "); samples are queued, retrying");
      break;
    default:
      say_("the broker cannot be reached (" + lastFailure_ + "); samples are queued, retrying");
      break;
  }
}

void BrokerLink::pump() {
  for (const BrokerEvent& e : pub_.poll()) {
    switch (e.kind) {
      case BrokerEvent::Kind::kConnected:
        state_ = State::kConnected;
        everConnected_ = true;
        // Ids of an earlier connection mean nothing on this one. The samples follow from fill() at
        // the end of pump(), after the status and the range.
        window_.clear();
        queue_.rewind();
        publishRetained();
        sayState();
        break;
      case BrokerEvent::Kind::kUnreachable:
        lose(State::kDown, e.text);
        break;
      case BrokerEvent::Kind::kRefused:
        lose(State::kRefused, e.text);
        break;
      case BrokerEvent::Kind::kTlsFailed:
        lose(State::kTlsFailed, e.text);
        break;
      case BrokerEvent::Kind::kAcked:
        onAcked(e.id);
        break;
    }
  }
  // Once per turn, however many acknowledgements came.
  queue_.saveAcknowledged();
  fill();
}

// Acknowledgements may come out of order, but the queue is released only up to the first gap. With
// 7, 8 and 9 in flight, 8 is merely marked; when 7 arrives, both leave and the queue is
// acknowledged through the end of 8. Ids not in the window, such as that of a status, change
// nothing there.
void BrokerLink::onAcked(uint64_t id) {
  if (offlineId_ && *offlineId_ == id) offlineAcked_ = true;
  for (InFlight& f : window_)
    if (f.id == id) f.acked = true;
  std::optional<SpoolQueue::Position> through;
  while (!window_.empty() && window_.front().acked) {
    through = window_.front().end;
    window_.pop_front();
  }
  if (through) queue_.acknowledge(*through);
}

void BrokerLink::fill() {
  if (state_ != State::kConnected) return;
  std::string payload;
  while (window_.size() < kWindow) {
    SpoolQueue::Position end;
    if (!queue_.readNext(&payload, &end)) return;
    uint64_t id = 0;
    if (!pub_.publish(prefix_ + "/sample", payload, false, &id)) {
      // Not taken (the connection is going): from here again after the next connect.
      queue_.rewind();
      // Messages already handed over are dropped from the window as well and sent again later, so
      // the broker can receive a sample twice.
      window_.clear();
      return;
    }
    window_.push_back({id, end, false});
  }
}

std::string BrokerLink::statusText() const {
  const char* s = "connecting";
  switch (state_) {
    case State::kConnecting: s = "connecting"; break;
    case State::kConnected: s = "connected"; break;
    case State::kDown: s = "unreachable"; break;
    case State::kRefused: s = "refused"; break;
    case State::kTlsFailed: s = "certificate not verified"; break;
  }
  return std::string("broker ") + s + ", " + std::to_string(queue_.pending()) + " queued";
}

void BrokerLink::finish(uint64_t drainMs, const std::function<uint64_t()>& now) {
  const uint64_t start = now();
  // The time is checked before each wait, so the drain can run past drainMs by about one 50 ms
  // step.
  while (state_ == State::kConnected && queue_.pending() > 0 && now() - start < drainMs) {
    pub_.wait(50);
    pump();
  }
  // A clean disconnect makes the broker discard the last will, so "offline" has to be published
  // explicitly.
  if (state_ == State::kConnected) {
    uint64_t id = 0;
    if (pub_.publish(prefix_ + "/status", "offline", true, &id)) {
      // The acknowledgement cannot be missed even if it is already there, since it is looked at
      // only in pump(), which runs after this.
      offlineId_ = id;
      const uint64_t at = now();
      while (!offlineAcked_ && state_ == State::kConnected && now() - at < 1000) {
        pub_.wait(50);
        pump();
      }
    }
  }
  queue_.saveAcknowledged();
  pub_.stop();
}

}  // namespace recorder
