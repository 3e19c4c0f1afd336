/*
 * Keeps a connection to the broker from a thread of its own, with a new libmosquitto client for
 * each attempt and growing pauses between attempts. The thread reports through a list of events
 * that the caller collects with wait() and poll(), while publish() hands messages straight to the
 * current client. clientMutex_ guards the client pointer, its connected flag and its generation;
 * eventMutex_ guards the events and serves the condition variable, which also wakes the thread
 * from its pause.
 */
#include "tools/recorder/mosquitto_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace recorder {

namespace {

constexpr int kFirstDelayMs = 500, kLastDelayMs = 30000;

// libmosquitto's library-wide set-up, once for the process.
void InitLibrary() {
  // A static local is initialized once even if several threads get here together.
  static const int once = [] { return mosquitto_lib_init(); }();
  (void)once;
}

}  // namespace

MosquittoPublisher::MosquittoPublisher(BrokerSettings settings) : s_(std::move(settings)) { InitLibrary(); }

// The thread has to be joined first: destroying a joinable std::thread terminates the program.
MosquittoPublisher::~MosquittoPublisher() { stop(); }

void MosquittoPublisher::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void MosquittoPublisher::post(BrokerEvent e) {
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    events_.push_back(std::move(e));
  }
  eventCv_.notify_all();
}

// Takes all events in the order they were posted and leaves the list empty; it does not wait for
// new ones.
std::vector<BrokerEvent> MosquittoPublisher::poll() {
  std::lock_guard<std::mutex> lock(eventMutex_);
  std::vector<BrokerEvent> out;
  out.swap(events_);
  return out;
}

// Returns at once if events are already there, and leaves them for poll().
void MosquittoPublisher::wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(eventMutex_);
  eventCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !events_.empty(); });
}

// True means only that the library took the message, at QoS 1; its arrival is told later by a
// kAcked event with the same id. The lock is held during the call so that the thread cannot
// destroy the client meanwhile.
bool MosquittoPublisher::publish(const std::string& topic, const std::string& payload, bool retain, uint64_t* id) {
  std::lock_guard<std::mutex> lock(clientMutex_);
  if (!client_ || !connected_) return false;
  // Message numbers start over with each client, so the id carries the generation in its upper 32
  // bits: generation 2 with number 5 gives 8589934597. A late acknowledgement thus cannot match a
  // newer message.
  int mid = 0;
  if (mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
      MOSQ_ERR_SUCCESS)
    return false;
  *id = generation_ << 32 | static_cast<uint32_t>(mid);
  return true;
}

void MosquittoPublisher::OnConnect(struct mosquitto*, void* self, int rc) {
  auto* p = static_cast<MosquittoPublisher*>(self);
  if (rc == 0) {
    {
      std::lock_guard<std::mutex> lock(p->clientMutex_);
      // Set before the event is posted, so that a caller who sees kConnected can publish right
      // away.
      p->connected_ = true;
    }
    p->post({BrokerEvent::Kind::kConnected, 0, {}});
    return;
  }
  // Ends the loop in run(), which then posts no second event for the same failure.
  p->refusedNow_ = true;
  p->post({BrokerEvent::Kind::kRefused, 0, mosquitto_connack_string(rc)});
}

void MosquittoPublisher::OnPublish(struct mosquitto*, void* self, int mid) {
  auto* p = static_cast<MosquittoPublisher*>(self);
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(p->clientMutex_);
    generation = p->generation_;
  }
  p->post({BrokerEvent::Kind::kAcked, generation << 32 | static_cast<uint32_t>(mid), {}});
}

void MosquittoPublisher::OnLog(struct mosquitto*, void* self, int level, const char* text) {
  if ((level & MOSQ_LOG_ERR) && text) static_cast<MosquittoPublisher*>(self)->lastError_ = text;
}

// A client object set up for one connection attempt, connected (the TCP and
// TLS handshakes done; the broker's answer comes through OnConnect), or null
// with the failure posted.
struct mosquitto* MosquittoPublisher::connectOnce(bool* refused) {
  *refused = false;
  // A certificate error left from an earlier attempt would otherwise turn this one's failure into
  // kTlsFailed.
  lastError_.clear();
  refusedNow_ = false;
  struct mosquitto* m = mosquitto_new(s_.clientId.c_str(), true, this);
  if (!m) {
    post({BrokerEvent::Kind::kUnreachable, 0, "out of memory"});
    return nullptr;
  }
  mosquitto_connect_callback_set(m, OnConnect);
  mosquitto_publish_callback_set(m, OnPublish);
  mosquitto_log_callback_set(m, OnLog);
  // Matches BrokerLink's kWindow; with a lower limit, part of a full window would wait inside the
  // library.
  mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, 64);
  static const char kOffline[] = "offline";
  // The will must be set before connecting. Its length leaves out the terminating null, so the
  // payload is the 7 bytes of the word.
  int rc = mosquitto_will_set(m, s_.willTopic.c_str(), static_cast<int>(sizeof kOffline - 1), kOffline, 1, true);
  if (rc == MOSQ_ERR_SUCCESS && !s_.user.empty())
    rc = mosquitto_username_pw_set(m, s_.user.c_str(), s_.password.empty() ? nullptr : s_.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && s_.tls) {
    if (s_.cafile.empty()) {
      rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = mosquitto_tls_set(m, s_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    // The certificate and its host name are always verified.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m, false);
  }
  if (rc == MOSQ_ERR_SUCCESS) {
    std::lock_guard<std::mutex> lock(clientMutex_);
    ++generation_;
    client_ = m;
    connected_ = false;
  }
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_connect(m, s_.host.c_str(), s_.port, s_.keepaliveSeconds);
  if (rc == MOSQ_ERR_SUCCESS) return m;

  // Saved at once, before later calls can overwrite errno.
  const int err = errno;
  BrokerEvent e;
  if (rc == MOSQ_ERR_TLS) {
    e.kind = BrokerEvent::Kind::kTlsFailed;
    e.text = lastError_.empty() ? "the TLS handshake failed" : lastError_;
  } else {
    e.kind = BrokerEvent::Kind::kUnreachable;
    e.text = rc == MOSQ_ERR_ERRNO ? std::strerror(err) : mosquitto_strerror(rc);
  }
  // libmosquitto reports some TLS failures as a failed read of the socket:
  // the TLS library's own reason, when it gave one, tells them apart.
  if (e.kind == BrokerEvent::Kind::kUnreachable && lastError_.find("certificate verify failed") != std::string::npos) {
    e.kind = BrokerEvent::Kind::kTlsFailed;
    e.text = lastError_;
  }
  *refused = e.kind == BrokerEvent::Kind::kTlsFailed;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    // Cleared under the lock before the client is destroyed, so publish() finds either a live
    // client or none.
    client_ = nullptr;
  }
  mosquitto_destroy(m);
  post(std::move(e));
  return nullptr;
}

void MosquittoPublisher::run() {
  int delayMs = kFirstDelayMs;
  while (!stopping_.load()) {
    bool refused = false;
    if (struct mosquitto* m = connectOnce(&refused)) {
      int rc = MOSQ_ERR_SUCCESS;
      bool wasConnected = false;
      while (!stopping_.load() && rc == MOSQ_ERR_SUCCESS && !refusedNow_) {
        // The callbacks run inside this call. It waits at most about 100 ms, which bounds how late
        // a stop is noticed.
        rc = mosquitto_loop(m, 100, 1);
        if (!wasConnected) {
          std::lock_guard<std::mutex> lock(clientMutex_);
          wasConnected = connected_;
        }
      }
      if (stopping_.load() && rc == MOSQ_ERR_SUCCESS) {
        // stop() asked for a clean end: the DISCONNECT goes out (no last will).
        mosquitto_disconnect(m);
        // At most 20 rounds of 50 ms, about one second, to send what is left; a closed connection
        // ends it sooner.
        for (int i = 0; i < 20 && mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
      }
      refused = refusedNow_;
      {
        std::lock_guard<std::mutex> lock(clientMutex_);
        client_ = nullptr;
        connected_ = false;
      }
      mosquitto_destroy(m);
      if (stopping_.load()) break;
      if (!refusedNow_) {
        const int err = errno;
        std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(err) : mosquitto_strerror(rc);
        if (lastError_.find("certificate verify failed") != std::string::npos) {
          post({BrokerEvent::Kind::kTlsFailed, 0, lastError_});
        } else {
          post({BrokerEvent::Kind::kUnreachable, 0, wasConnected ? "connection lost: " + why : why});
        }
      }
      // Only a connection the broker accepted resets the pause; failed attempts keep lengthening
      // it.
      if (wasConnected) delayMs = kFirstDelayMs;
    }
    (void)refused;
    // The back-off, cut short by stop().
    std::unique_lock<std::mutex> lock(eventMutex_);
    // post() notifies the same condition variable, but the predicate keeps the pause going until
    // stop() is called.
    eventCv_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping_.load(); });
    // The pauses are 500, 1000, 2000, 4000, 8000 and 16000 ms, then 30000, as 32000 is capped.
    delayMs = std::min(delayMs * 2, kLastDelayMs);
  }
}

void MosquittoPublisher::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  {
    // Taking the lock once closes a gap: run() may have just checked stopping_ and not be waiting
    // yet. Without it the notification could be lost and the join could last a whole pause.
    std::lock_guard<std::mutex> lock(eventMutex_);
  }
  eventCv_.notify_all();
  thread_.join();
}

}  // namespace recorder
