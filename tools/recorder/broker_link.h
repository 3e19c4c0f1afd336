// qor-record's side of the broker: every stored sample goes into the queue on
// disk first and from there to the broker, in order, a window of messages at a
// time; what the broker acknowledged leaves the queue. The status and the
// range are retained messages, sent again after every reconnect. Notices (the
// broker lost, a full queue) are said once per change.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "tools/recorder/publisher.h"
#include "tools/recorder/spool_queue.h"

namespace recorder {

// The message texts, as JSON.
// {"run":"...","sample":0,"time":"...","elapsed_s":0.000,"pressure":12.5,"unit":"Psi","text":"12.5 Psi"}
std::string SampleJson(const platform::LocalTime& run, uint64_t index, const platform::LocalTime& time,
                       const platform::LocalTime& first, const std::string& valueText);
// {"full_scale":400,"unit":"Bar","text":"METER(Bar)= 400"}
std::string RangeJson(int32_t rangeBar);
// A JSON string with its quotes.
std::string JsonString(const std::string& text);

class BrokerLink {
 public:
  enum class State { kConnecting, kConnected, kDown, kRefused, kTlsFailed };

  // Messages per round trip handed over before their acknowledgements.
  static constexpr std::size_t kWindow = 64;

  BrokerLink(Publisher& publisher, SpoolQueue& queue, std::string prefix,
             std::function<void(const std::string&)> say);

  // One stored sample (its JSON); kept in the queue for the broker. False
  // when the queue did not take it (full, no space: said once).
  bool addSample(const std::string& json);
  // Samples stored together (one turn of the session's loop): queued with one
  // sync. Returns how many the queue took, from the first.
  std::size_t addSamples(const std::string* jsons, std::size_t count);
  // The retained status ("online", "waiting for port") and range.
  void setStatus(const std::string& status);
  void setRange(const std::string& json);

  // From here on, changes of the connection are said (before it, the start's
  // check speaks for itself).
  void started();

  // Takes the publisher's news, writes the queue's acknowledged position
  // once, and hands over what the window has room for.
  void pump();

  State state() const { return state_; }
  bool everConnected() const { return everConnected_; }
  // What the broker or the TLS library said of the last failure.
  const std::string& lastFailure() const { return lastFailure_; }
  uint64_t backlog() const { return queue_.pending(); }
  // A backlog larger than the window is going out: the caller looks for the
  // acknowledgements soon (within a few milliseconds), so that it goes out at
  // the broker's pace, not at the pace of the gauge's lines. (Otherwise the
  // next turn of its loop is soon enough.)
  bool draining() const {
    return state_ == State::kConnected && window_.size() == kWindow && queue_.pending() > kWindow;
  }
  // "broker connected, 0 queued", for the status line.
  std::string statusText() const;

  // At a clean end: while connected, the queue's rest goes out for at most
  // drainMs; then "offline" (waited for at most a second) and a clean
  // disconnect. now() in milliseconds.
  void finish(uint64_t drainMs, const std::function<uint64_t()>& now);

 private:
  void publishRetained();
  void fill();
  void onAcked(uint64_t id);
  void lose(State state, const std::string& why);
  void sayState();

  Publisher& pub_;
  SpoolQueue& queue_;
  std::string prefix_;
  std::function<void(const std::string&)> say_;
  State state_ = State::kConnecting;
  bool everConnected_ = false;
  bool talking_ = false;
  State saidState_ = State::kConnecting;
  std::string lastFailure_;
  std::string status_, range_;

  struct InFlight {
    uint64_t id;
    SpoolQueue::Position end;
    bool acked;
  };
  std::deque<InFlight> window_;
  std::optional<uint64_t> offlineId_;
  bool offlineAcked_ = false;

  // A full queue or disk, said once until it takes samples again.
  enum class Refusal { kNone, kFull, kNoSpace, kError } refusing_ = Refusal::kNone;
  uint64_t notQueued_ = 0;
};

}  // namespace recorder
