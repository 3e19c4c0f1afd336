// qor-record's queue for the broker on disk: order across segments and
// restarts, acknowledged entries gone for good, what a crash or a power cut
// leaves at the end of the last segment cut away, the size limit, and the
// lock against a second process.
#include "tools/recorder/spool_queue.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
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
    const auto whole = std::filesystem::file_size(segment);
    std::ofstream(segment, std::ios::binary | std::ios::app) << tail;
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
      q.acknowledge(end);  // slots written alternately: the last (4) and the one before (3)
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
