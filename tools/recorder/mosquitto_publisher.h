// The broker connection through libmosquitto, on a thread of its own: the
// session's loop never waits for the network. Each connection attempt uses a
// fresh client object, so nothing handed to an earlier connection goes out
// again behind the session's back: after a loss the session hands over again
// what was not acknowledged, from its queue, in order. Reconnects back off from
// half a second to half a minute.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/recorder/publisher.h"

struct mosquitto;

namespace recorder {

struct BrokerSettings {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string cafile;  // empty: the system's certificate authorities (with tls)
  std::string user;    // empty: none
  std::string password;
  std::string clientId;
  std::string willTopic;  // the status topic: "offline", retained, as the last will
  int keepaliveSeconds = 30;
};

class MosquittoPublisher final : public Publisher {
 public:
  explicit MosquittoPublisher(BrokerSettings settings);
  ~MosquittoPublisher() override;

  void start() override;
  bool publish(const std::string& topic, const std::string& payload, bool retain, uint64_t* id) override;
  std::vector<BrokerEvent> poll() override;
  void wait(int timeoutMs) override;
  void stop() override;

 private:
  void run();
  void post(BrokerEvent e);
  struct mosquitto* connectOnce(bool* refused);

  static void OnConnect(struct mosquitto*, void* self, int rc);
  static void OnPublish(struct mosquitto*, void* self, int mid);
  static void OnLog(struct mosquitto*, void* self, int level, const char* text);

  BrokerSettings s_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex clientMutex_;  // guards client_ and connected_ (never held while calling back)
  struct mosquitto* client_ = nullptr;
  bool connected_ = false;
  uint64_t generation_ = 0;  // per client object; the high half of message ids

  std::mutex eventMutex_;  // guards events_ (taken in libmosquitto's callbacks)
  std::condition_variable eventCv_;
  std::vector<BrokerEvent> events_;

  // Worker thread only.
  bool refusedNow_ = false;
  std::string lastError_;  // libmosquitto's last error line (the TLS library's reason)
};

}  // namespace recorder
