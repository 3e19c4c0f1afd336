// qor-record's side of the broker over a fake publisher: samples go out from
// the queue in order, a window at a time; a lost connection hands the
// unacknowledged ones over again first; a changed state is said once; a full
// queue is said once and the recording's samples go on; the message texts.
#include "tools/recorder/broker_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recording/temp_dir.h"

namespace {

using recorder::BrokerEvent;
using recorder::BrokerLink;
using recording_test::TempDir;

struct FakePublisher : recorder::Publisher {
  struct Sent {
    std::string topic, payload;
    bool retain;
    uint64_t id;
  };
  bool connected = false;
  std::vector<Sent> sent;
  std::vector<BrokerEvent> events;
  uint64_t nextId = 1;
  bool stopped = false;
  bool ackOffline = true;

  void start() override {}
  bool publish(const std::string& topic, const std::string& payload, bool retain, uint64_t* id) override {
    if (!connected) return false;
    *id = nextId++;
    sent.push_back({topic, payload, retain, *id});
    if (ackOffline && payload == "offline") events.push_back({BrokerEvent::Kind::kAcked, *id, {}});
    return true;
  }
  std::vector<BrokerEvent> poll() override {
    std::vector<BrokerEvent> out;
    out.swap(events);
    return out;
  }
  void wait(int) override {}
  void stop() override { stopped = true; }

  void connect() {
    connected = true;
    events.push_back({BrokerEvent::Kind::kConnected, 0, {}});
  }
  void lose(BrokerEvent::Kind kind = BrokerEvent::Kind::kUnreachable) {
    connected = false;
    events.push_back({kind, 0, "gone"});
  }
  void ack(uint64_t id) { events.push_back({BrokerEvent::Kind::kAcked, id, {}}); }
  // The payloads sent to a topic (its last part).
  std::vector<std::string> on(const std::string& topic) const {
    std::vector<std::string> v;
    for (const Sent& s : sent)
      if (s.topic == "lab/g/" + topic) v.push_back(s.payload);
    return v;
  }
  std::vector<uint64_t> sampleIds() const {
    std::vector<uint64_t> v;
    for (const Sent& s : sent)
      if (s.topic == "lab/g/sample") v.push_back(s.id);
    return v;
  }
};

struct Fixture {
  TempDir dir;
  recorder::SpoolQueue queue;
  FakePublisher pub;
  std::vector<std::string> said;
  BrokerLink link{pub, queue, "lab/g", [this](const std::string& s) { said.push_back(s); }};

  explicit Fixture(uint64_t limit = 1 << 20) {
    std::string error;
    if (!queue.open(dir.file("q"), limit, &error)) throw std::runtime_error(error);
    link.started();
  }
  void add(int from, int to) {
    for (int i = from; i < to; ++i) link.addSample("s" + std::to_string(i));
  }
};

std::vector<std::string> Samples(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i < to; ++i) v.push_back("s" + std::to_string(i));
  return v;
}

TEST(BrokerLink, SamplesGoOutInOrderAWindowAtATimeAndLeaveTheQueueWhenAcknowledged) {
  Fixture f;
  f.add(0, 100);  // queued while not connected
  f.link.setStatus("online");
  f.link.setRange(recorder::RangeJson(400));
  EXPECT_TRUE(f.pub.sent.empty());
  f.pub.connect();
  f.link.pump();
  EXPECT_EQ(f.pub.on("status"), std::vector<std::string>{"online"});
  EXPECT_EQ(f.pub.on("range"), std::vector<std::string>{"{\"full_scale\":400,\"unit\":\"Bar\",\"text\":\"METER(Bar)= 400\"}"});
  EXPECT_EQ(f.pub.on("sample"), Samples(0, BrokerLink::kWindow));
  for (const auto& s : f.pub.sent) EXPECT_EQ(s.retain, s.topic != "lab/g/sample");
  // Acknowledgements out of order: the queue moves only over the acknowledged front.
  const auto ids = f.pub.sampleIds();
  f.pub.ack(ids[1]);
  f.link.pump();
  EXPECT_EQ(f.link.backlog(), 100u);
  f.pub.ack(ids[0]);
  f.link.pump();
  EXPECT_EQ(f.link.backlog(), 98u);
  EXPECT_EQ(f.pub.on("sample"), Samples(0, BrokerLink::kWindow + 2));
  // All acknowledged: the queue is empty; a new sample goes out at once.
  for (std::size_t n = 0; n < 4; ++n) {
    for (uint64_t id : f.pub.sampleIds()) f.pub.ack(id);
    f.link.pump();
  }
  EXPECT_EQ(f.link.backlog(), 0u);
  f.add(100, 101);
  EXPECT_EQ(f.pub.on("sample"), Samples(0, 101));
  EXPECT_TRUE(f.said.empty());
}

TEST(BrokerLink, ALostConnectionHandsTheUnacknowledgedOnesOverAgainFirstAndSaysSoOnce) {
  Fixture f;
  f.pub.connect();
  f.link.pump();
  f.add(0, 10);
  const auto ids = f.pub.sampleIds();
  for (int i = 0; i < 4; ++i) f.pub.ack(ids[i]);
  f.pub.lose();
  f.link.pump();
  EXPECT_EQ(f.link.state(), BrokerLink::State::kDown);
  // Failed attempts while it is away are not said again.
  f.pub.lose();
  f.pub.lose();
  f.link.pump();
  f.add(10, 15);
  ASSERT_EQ(f.said.size(), 1u);
  EXPECT_NE(f.said[0].find("cannot be reached (gone); samples are queued, retrying"), std::string::npos);
  EXPECT_EQ(f.link.backlog(), 11u);
  f.pub.sent.clear();
  f.pub.connect();
  f.link.pump();
  EXPECT_EQ(f.pub.on("sample"), Samples(4, 15));
  ASSERT_EQ(f.said.size(), 2u);
  EXPECT_NE(f.said[1].find("the broker is back; 11 queued samples go out first"), std::string::npos);
  // A refusal in the middle of the run is said once too, and retried.
  f.pub.lose(BrokerEvent::Kind::kRefused);
  f.pub.lose(BrokerEvent::Kind::kRefused);
  f.link.pump();
  ASSERT_EQ(f.said.size(), 3u);
  EXPECT_NE(f.said[2].find("refuses the user or the password"), std::string::npos);
  EXPECT_EQ(f.link.statusText(), "broker refused, 11 queued");
}

TEST(BrokerLink, AFullQueueIsSaidOnceAndTheSamplesNotQueuedAreCounted) {
  const uint64_t entry = 8 + 2;  // "sN" with its header
  Fixture f(5 * entry);
  f.add(0, 5);
  EXPECT_TRUE(f.said.empty());
  f.add(5, 9);
  ASSERT_EQ(f.said.size(), 1u);
  EXPECT_NE(f.said[0].find("is full (0 MiB): samples go on to the CSV and the log, not to the broker"),
            std::string::npos);
  f.pub.connect();
  f.link.pump();
  for (uint64_t id : f.pub.sampleIds()) f.pub.ack(id);
  f.link.pump();
  f.add(9, 10);
  ASSERT_EQ(f.said.size(), 2u);
  EXPECT_NE(f.said[1].find("takes samples again; 4 samples were kept in the CSV and the log only"), std::string::npos);
  EXPECT_EQ(f.pub.on("sample"), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "s9"}));
}

TEST(BrokerLink, AtTheEndTheRestGoesOutThenOfflineThenACleanDisconnect) {
  Fixture f;
  f.link.setStatus("online");
  f.pub.connect();
  f.link.pump();
  f.add(0, 3);
  uint64_t clock = 0;
  // The broker acknowledges nothing: the drain gives up after its time.
  f.link.finish(500, [&] { return clock += 10; });
  EXPECT_EQ(f.pub.on("status"), (std::vector<std::string>{"online", "offline"}));
  EXPECT_TRUE(f.pub.stopped);
  EXPECT_EQ(f.link.backlog(), 3u);  // kept for the next start
}

TEST(BrokerLink, MessageTexts) {
  const platform::LocalTime run{2026, 12, 14, 9, 31, 35, 100, 8 * 3600};
  const platform::LocalTime first{2026, 12, 14, 9, 31, 35, 123, 8 * 3600};
  const platform::LocalTime later{2026, 12, 14, 9, 31, 36, 623, 8 * 3600};
  EXPECT_EQ(recorder::SampleJson(run, 0, first, first, "12.5 Psi"),
            "{\"run\":\"2026-12-14T09:31:35.100+08:00\",\"sample\":0,\"time\":\"2026-12-14T09:31:35.123+08:00\","
            "\"elapsed_s\":0.000,\"pressure\":12.5,\"unit\":\"Psi\",\"text\":\"12.5 Psi\"}");
  EXPECT_EQ(recorder::SampleJson(run, 7, later, first, "-0.05 Kg/cm2"),
            "{\"run\":\"2026-12-14T09:31:35.100+08:00\",\"sample\":7,\"time\":\"2026-12-14T09:31:36.623+08:00\","
            "\"elapsed_s\":1.500,\"pressure\":-0.05,\"unit\":\"Kg/cm2\",\"text\":\"-0.05 Kg/cm2\"}");
  // A text that is no JSON number keeps its text; its pressure is null.
  EXPECT_NE(recorder::SampleJson(run, 1, first, first, "1. Bar").find("\"pressure\":null,"), std::string::npos);
  EXPECT_EQ(recorder::JsonString("a\"b\\c\x01"), "\"a\\\"b\\\\c\\u0001\"");
  EXPECT_EQ(recorder::RangeJson(35), "{\"full_scale\":35,\"unit\":\"Bar\",\"text\":\"METER(Bar)= 35\"}");
}

}  // namespace
