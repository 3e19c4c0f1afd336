// The broker connection as qor-record's session sees it: messages handed over
// with QoS 1, and what happened since the last look (connected, lost, refused,
// a message acknowledged). The real one runs libmosquitto on a thread of its
// own; tests pass a fake.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace recorder {

struct BrokerEvent {
  enum class Kind {
    kConnected,    // the broker took the connection
    kUnreachable,  // a connection attempt failed or the connection was lost; retried
    kRefused,      // the broker refused the user or the password; retried
    kTlsFailed,    // the broker's certificate (or its host name) does not verify; retried
    kAcked,        // the message `id` was acknowledged
  };
  Kind kind = Kind::kUnreachable;
  uint64_t id = 0;
  std::string text;  // what went wrong, for a notice (never the password)
};

class Publisher {
 public:
  virtual ~Publisher() = default;
  // Starts connecting in the background, with the last will already set.
  virtual void start() = 0;
  // Hands a message over (QoS 1). False when it cannot be taken now (not
  // connected); *id identifies it in a later kAcked.
  virtual bool publish(const std::string& topic, const std::string& payload, bool retain, uint64_t* id) = 0;
  // What happened since the last call, in order.
  virtual std::vector<BrokerEvent> poll() = 0;
  // Waits at most timeoutMs for the next event (returns at once when there is one).
  virtual void wait(int timeoutMs) = 0;
  // A clean disconnect (the broker does not send the last will) and the end
  // of the background work.
  virtual void stop() = 0;
};

}  // namespace recorder
