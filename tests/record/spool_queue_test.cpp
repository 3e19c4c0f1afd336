// qor-record's queue for the broker on disk: order across segments and
// restarts, acknowledged entries gone for good, what a crash or a power cut
// leaves at the end of the last segment cut away, the size limit, and the
// lock against a second process.
#include "tools/recorder/spool_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/recording/temp_dir.h"

namespace {

using recorder::SpoolQueue;
using recording_test::TempDir;

constexpr uint64_t kSmallSegment = 100;  // a few entries per segment

std::string Entry(int i) { return "{\"sample\":" + std::to_string(i) + "}"; }

// Every entry from the read position on.
std::vector<std::string> ReadAll(SpoolQueue& q, SpoolQueue::Position* last = nullptr) {
  std::vector<std::string> out;
  std::string p;
  SpoolQueue::Position end;
  while (q.readNext(&p, &end)) {
    out.push_back(p);
    if (last) *last = end;
  }
  return out;
}

std::vector<std::string> Entries(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i < to; ++i) v.push_back(Entry(i));
  return v;
}

std::vector<std::filesystem::path> Segments(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> v;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".seg") v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

TEST(SpoolQueue, EntriesComeBackInOrderAcrossSegmentsAndRestartsUntilAcknowledged) {
  TempDir t;
  const std::string dir = t.file("q");
  std::string error;
  {
    SpoolQueue q;
    ASSERT_TRUE(q.open(dir, 1 << 20, &error, kSmallSegment)) << error;
    for (int i = 0; i < 40; ++i) ASSERT_EQ(q.append(Entry(i)), SpoolQueue::Append::kOk);
    EXPECT_GT(Segments(dir).size(), 3u);
    EXPECT_EQ(q.pending(), 40u);
    // Read 15, acknowledge the first 10, read on: a rewind goes back to 10.
    std::string p;
    SpoolQueue::Position end, tenth;
    for (int i = 0; i < 15; ++i) {
      ASSERT_TRUE(q.readNext(&p, &end));
      EXPECT_EQ(p, Entry(i));
      if (i == 9) tenth = end;
    }
    q.acknowledge(tenth);
    EXPECT_EQ(q.pending(), 30u);
    q.rewind();
    EXPECT_EQ(ReadAll(q), Entries(10, 40));
  }
  {
    // A restart (the process ended without a word): from entry 10 on.
    SpoolQueue q;
    ASSERT_TRUE(q.open(dir, 1 << 20, &error, kSmallSegment)) << error;
    EXPECT_EQ(q.pending(), 30u);
    for (int i = 40; i < 45; ++i) ASSERT_EQ(q.append(Entry(i)), SpoolQueue::Append::kOk);
    SpoolQueue::Position last;
    EXPECT_EQ(ReadAll(q, &last), Entries(10, 45));
    q.acknowledge(last);
    EXPECT_EQ(q.pending(), 0u);
    // Acknowledged segments are removed: only the last one remains.
    EXPECT_EQ(Segments(dir).size(), 1u);
  }
  {
    SpoolQueue q;
    ASSERT_TRUE(q.open(dir, 1 << 20, &error, kSmallSegment)) << error;
    EXPECT_EQ(q.pending(), 0u);
    EXPECT_TRUE(ReadAll(q).empty());
    ASSERT_EQ(q.append(Entry(45)), SpoolQueue::Append::kOk);
    EXPECT_EQ(ReadAll(q), Entries(45, 46));
  }
}

TEST(SpoolQueue, WhatACutShortAppendLeftIsCutAwayAtOpen) {
  // The end of the last segment as a crash or a power cut may leave it: part
  // of a header, a header with part of its bytes, whole bytes with a wrong
  // checksum, a length past any entry.
  const std::vector<std::string> tails = {
      std::string("\x10\x00", 2),
      std::string("\x10\x00\x00\x00\x01\x02\x03\x04{\"sam", 13),
      std::string("\x05\x00\x00\x00\x00\x00\x00\x00hello", 13),
      std::string("\xff\xff\xff\x7f\x00\x00\x00\x00", 8),
  };
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail.size());
    TempDir t;
    const std::string dir = t.file("q");
    std::string error;
    {
      SpoolQueue q;
      ASSERT_TRUE(q.open(dir, 1 << 20, &error)) << error;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(q.append(Entry(i)), SpoolQueue::Append::kOk);
    }
    const auto segment = Segments(dir).back();
    const uint64_t whole = 3 * (8 + Entry(0).size());
    ASSERT_EQ(std::filesystem::file_size(segment), whole);
    {
      // Where the next append begins, over zeros the segment was grown by.
      std::filesystem::resize_file(segment, whole + 4096);
      std::fstream f(segment, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(whole));
      f << tail;
    }
    SpoolQueue q;
    ASSERT_TRUE(q.open(dir, 1 << 20, &error)) << error;
    EXPECT_EQ(std::filesystem::file_size(segment), whole);
    EXPECT_EQ(q.pending(), 3u);
    ASSERT_EQ(q.append(Entry(3)), SpoolQueue::Append::kOk);
    EXPECT_EQ(ReadAll(q), Entries(0, 4));
  }
}

TEST(SpoolQueue, ADamagedAcknowledgementRepeatsEntriesNeverLosesThem) {
  TempDir t;
  const std::string dir = t.file("q");
  std::string error;
  {
    SpoolQueue q;
    ASSERT_TRUE(q.open(dir, 1 << 20, &error)) << error;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(q.append(Entry(i)), SpoolQueue::Append::kOk);
    std::string p;
    SpoolQueue::Position end;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(q.readNext(&p, &end));
      q.acknowledge(end);
      q.saveAcknowledged();  // slots written alternately: the last (4) and the one before (3)
    }
  }
  // The newer slot (generation 4 is slot 0) damaged, as a write cut short leaves it.
  {
    std::fstream f(dir + "/acked", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(10);
    f.put('\x7f');
  }
  {
    SpoolQueue q;
    ASSERT_TRUE(q.open(dir, 1 << 20, &error)) << error;
    EXPECT_EQ(ReadAll(q), Entries(3, 6));
  }
  // Both slots damaged: from the first entry there is.
  std::ofstream(dir + "/acked", std::ios::binary | std::ios::trunc) << std::string(80, '\x55');
  SpoolQueue q;
  ASSERT_TRUE(q.open(dir, 1 << 20, &error)) << error;
  EXPECT_EQ(ReadAll(q), Entries(0, 6));
}

// A process that ends without a word (killed, or a power cut) after
// appending, reading and acknowledging: what it did not save comes again.
TEST(SpoolQueue, AfterACrashUnsavedAcknowledgementsRepeatEntriesAndNoneIsLost) {
  const int appended = static_cast<int>(SpoolQueue::kRecentEntries) + 50;  // more than memory keeps
  struct Case {
    const char* what;
    bool save;
    int firstAgain;
  };
  for (const Case& c : {Case{"saved", true, 40}, Case{"not saved", false, 0}}) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const std::string dir = t.file("q");
    const pid_t child = ::fork();
    if (child == 0) {
      auto* q = new SpoolQueue;  // never destroyed: nothing is tidied at the end
      std::string why;
      if (!q->open(dir, 1 << 20, &why, 4096)) ::_exit(2);
      for (int i = 0; i < appended; ++i)
        if (q->append(Entry(i)) != SpoolQueue::Append::kOk) ::_exit(3);
      std::string p;
      SpoolQueue::Position end;
      for (int i = 0; i < 40; ++i)
        if (!q->readNext(&p, &end) || p != Entry(i)) ::_exit(4);
      q->acknowledge(end);
      if (c.save) q->saveAcknowledged();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string error;
    SpoolQueue q;
    ASSERT_TRUE(q.open(dir, 1 << 20, &error, 4096)) << error;
    EXPECT_EQ(q.pending(), static_cast<uint64_t>(appended - c.firstAgain));
    // New entries go after the old ones, not after the zeros the last segment was grown by.
    ASSERT_EQ(q.append(Entry(appended)), SpoolQueue::Append::kOk);
    EXPECT_EQ(ReadAll(q), Entries(c.firstAgain, appended + 1));
  }
}

TEST(SpoolQueue, ABacklogLongerThanMemoryKeepsComesBackInOrderFromDiskThenMemory) {
  TempDir t;
  std::string error;
  SpoolQueue q;
  ASSERT_TRUE(q.open(t.file("q"), 1 << 20, &error, 4096)) << error;
  const int n = 3 * static_cast<int>(SpoolQueue::kRecentEntries);
  for (int i = 0; i < n; ++i) ASSERT_EQ(q.append(Entry(i)), SpoolQueue::Append::kOk);
  EXPECT_EQ(ReadAll(q), Entries(0, n));
  // Handed over again from the middle: a rewind to what is acknowledged.
  std::string p;
  SpoolQueue::Position end;
  q.rewind();
  for (int i = 0; i <= n / 2; ++i) ASSERT_TRUE(q.readNext(&p, &end));
  q.acknowledge(end);
  for (int i = n; i < n + 10; ++i) ASSERT_EQ(q.append(Entry(i)), SpoolQueue::Append::kOk);
  q.rewind();
  EXPECT_EQ(ReadAll(q), Entries(n / 2 + 1, n + 10));
}

TEST(SpoolQueue, TheLimitRefusesNewEntriesUntilAcknowledgedSegmentsAreGone) {
  TempDir t;
  std::string error;
  SpoolQueue q;
  const uint64_t entry = 8 + Entry(10).size();
  ASSERT_TRUE(q.open(t.file("q"), 10 * entry, &error, 3 * entry)) << error;
  for (int i = 10; i < 20; ++i) ASSERT_EQ(q.append(Entry(i)), SpoolQueue::Append::kOk) << i;
  EXPECT_EQ(q.append(Entry(20)), SpoolQueue::Append::kFull);
  EXPECT_EQ(q.bytes(), 10 * entry);
  // Acknowledging the first segment's three entries makes room for them.
  std::string p;
  SpoolQueue::Position end;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.readNext(&p, &end));
  q.acknowledge(end);
  for (int i = 20; i < 23; ++i) ASSERT_EQ(q.append(Entry(i)), SpoolQueue::Append::kOk) << i;
  EXPECT_EQ(q.append(Entry(23)), SpoolQueue::Append::kFull);
  q.rewind();
  EXPECT_EQ(ReadAll(q), Entries(13, 23));
}

TEST(SpoolQueue, EntriesAppendedTogetherSpanSegmentsAndStopAtTheLimit) {
  TempDir t;
  const std::string dir = t.file("q");
  std::string error;
  const uint64_t entry = 8 + Entry(10).size();
  const std::vector<std::string> texts = Entries(10, 20);
  const std::vector<std::string_view> payloads(texts.begin(), texts.end());
  {
    SpoolQueue q;
    ASSERT_TRUE(q.open(dir, 7 * entry, &error, 3 * entry)) << error;
    SpoolQueue::Append result = SpoolQueue::Append::kOk;
    EXPECT_EQ(q.append(payloads.data(), payloads.size(), &result), 7u);
    EXPECT_EQ(result, SpoolQueue::Append::kFull);
    EXPECT_EQ(Segments(dir).size(), 3u);
    EXPECT_EQ(ReadAll(q), Entries(10, 17));
  }
  SpoolQueue q;
  ASSERT_TRUE(q.open(dir, 7 * entry, &error, 3 * entry)) << error;
  EXPECT_EQ(ReadAll(q), Entries(10, 17));
}

// A disk that is full for this process: files may not grow past `bytes`
// (EFBIG, taken as a full disk), until the object goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

TEST(SpoolQueue, AfterAFullDiskAppendsWaitForRoomSoTheGapStaysOne) {
  TempDir t;
  const std::string dir = t.file("q");
  std::string error;
  SpoolQueue q;
  ASSERT_TRUE(q.open(dir, 1 << 20, &error)) << error;
  std::optional<uint64_t> room = 0;
  q.setRoomProbe([&room] { return room; });
  ASSERT_EQ(q.append(Entry(0)), SpoolQueue::Append::kOk);  // not full yet: the room is not asked
  const std::string big(SpoolQueue::kGrowBytes, 'x');
  {
    const FileSizeLimit full(SpoolQueue::kGrowBytes);
    EXPECT_EQ(q.append(big), SpoolQueue::Append::kNoSpace);
  }
  // The disk has a few bytes again (an entry would fit now): not enough to
  // begin again, nothing is written.
  const auto before = std::filesystem::file_size(Segments(dir).back());
  room = SpoolQueue::kRoomToResume - 1;
  EXPECT_EQ(q.append(Entry(1)), SpoolQueue::Append::kNoSpace);
  EXPECT_EQ(std::filesystem::file_size(Segments(dir).back()), before);
  // Room again, or no way to know: appends are tried.
  room = SpoolQueue::kRoomToResume;
  EXPECT_EQ(q.append(Entry(2)), SpoolQueue::Append::kOk);
  {
    const FileSizeLimit full(SpoolQueue::kGrowBytes);
    EXPECT_EQ(q.append(big), SpoolQueue::Append::kNoSpace);
  }
  room = std::nullopt;
  EXPECT_EQ(q.append(Entry(3)), SpoolQueue::Append::kOk);
  room = 0;  // the last append succeeded: the room is not asked
  EXPECT_EQ(q.append(Entry(4)), SpoolQueue::Append::kOk);
  EXPECT_EQ(ReadAll(q), (std::vector<std::string>{Entry(0), Entry(2), Entry(3), Entry(4)}));
}

TEST(SpoolQueue, ASecondProcessIsRefusedWithTheFirstOnesNumber) {
  TempDir t;
  const std::string dir = t.file("q");
  std::string error;
  SpoolQueue q;
  ASSERT_TRUE(q.open(dir, 1 << 20, &error)) << error;
  const pid_t child = ::fork();
  if (child == 0) {
    SpoolQueue other;
    std::string why;
    const bool refused = !other.open(dir, 1 << 20, &why) &&
                         why.find("in use by another qor-record (process " + std::to_string(::getppid()) + ")") !=
                             std::string::npos;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SpoolQueue, Crc32IsTheUsualOne) {
  EXPECT_EQ(SpoolQueue::Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(SpoolQueue::Crc32(""), 0u);
}

}  // namespace
