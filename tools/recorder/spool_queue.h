// qor-record's queue for the broker, on disk: the messages not yet
// acknowledged by the broker, in order, in a folder of their own. It survives a
// crash and a restart, keeps the memory flat through a long outage, and a lock
// keeps a second process off it.
//
// Layout: segment files "<number of its first entry>.seg" (20 decimal digits,
// so the names sort in order; entries are numbered from 0 over the queue's
// life), each a series of entries [length u32 LE][crc32 u32 LE][bytes];
// a new segment is begun when the last one has grown past kSegmentBytes. The
// file "acked" holds two slots of the acknowledged position (segment, offset),
// written alternately with a generation and a checksum, so that a write cut
// short leaves the other slot. "lock" carries the lock (flock).
//
// Syncing: every appended entry is forced to the disk (fdatasync) before
// append() returns, so a power cut never takes from the queue what the caller
// wrote elsewhere after it. The last segment is grown ahead of its entries in
// steps of zeros (kGrowBytes), so that an append overwrites blocks the file
// already has: its sync then writes the entry's block and not the file's
// size and block map as well (an entry header of zeros ends a segment's
// entries). The acknowledged position is kept in memory and written by
// saveAcknowledged() (the session calls it once per turn of its loop), not
// forced: after a crash or a power cut a few acknowledged entries may go out
// again, as a QoS 1 repeat may anyway, and a reader drops repeats by their
// numbers. Whole acknowledged segments are removed.
//
// The last entries appended are kept in memory as well (kRecentEntries), so
// that one handed to the broker just after it was written is not read back
// from the disk; older ones (after an outage) are read from the segments.
//
// Recovery at open: the entries of each segment are checked in order; the
// first one cut short, of length 0 or with a wrong checksum ends the segment
// there (the file is cut back to it), as a power cut during an append leaves
// it.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recorder {

class SpoolQueue {
 public:
  // Where an entry ends: the next entry begins here, and its number.
  struct Position {
    uint64_t segment = 0;
    uint64_t offset = 0;
    uint64_t next = 0;
    bool operator==(const Position&) const = default;
  };
  enum class Append { kOk, kFull, kNoSpace, kError };

  static constexpr uint64_t kSegmentBytes = 1 << 20;
  static constexpr uint64_t kGrowBytes = 64 << 10;
  static constexpr std::size_t kRecentEntries = 256;
  // After the disk was found full, appends are tried again only once its
  // file system has this much room for the user: a disk with a few bytes
  // free (what a refused append gave back) would take one entry and refuse
  // the next, turning one gap in the queue into many.
  static constexpr uint64_t kRoomToResume = 2 * kGrowBytes;

  SpoolQueue() = default;
  ~SpoolQueue();
  SpoolQueue(const SpoolQueue&) = delete;
  SpoolQueue& operator=(const SpoolQueue&) = delete;

  // Makes the folder when missing (its parents too), takes the lock and
  // recovers what is there. limitBytes: the most the segments may hold. On
  // failure *error says why: another process holding the lock is named so.
  // segmentBytes: when a new segment is begun (smaller in tests).
  bool open(const std::string& dir, uint64_t limitBytes, std::string* error,
            uint64_t segmentBytes = kSegmentBytes);

  // Appends one entry (not empty) and forces it to the disk. kFull: the limit
  // would be passed; kNoSpace: the disk (or the user's quota) is full, or was
  // and has less than kRoomToResume free since; kError: another failure
  // (*error). Nothing of a refused entry stays in the queue.
  Append append(std::string_view payload, std::string* error = nullptr);
  // Appends entries in order, written together and forced to the disk with
  // one sync. Returns how many were taken, from the first; *result says why
  // the next one was not (as append() of that one would).
  std::size_t append(const std::string_view* payloads, std::size_t count, Append* result,
                     std::string* error = nullptr);

  // The next entry after the read position, which then moves past it. False
  // when there is none (or it cannot be read).
  bool readNext(std::string* payload, Position* end);
  // The read position back to the first entry not acknowledged.
  void rewind();
  // Every entry up to `end` (an entry's end from readNext) is acknowledged.
  // The position goes to the disk with the next saveAcknowledged() (at once
  // when a segment is removed).
  void acknowledge(const Position& end);
  // Writes the acknowledged position when it moved since the last write.
  void saveAcknowledged();

  uint64_t pending() const { return appended_ - acked_.next; }  // entries not acknowledged
  uint64_t bytes() const { return bytes_; }       // bytes of the segment files
  uint64_t limit() const { return limit_; }
  const std::string& dir() const { return dir_; }

  // How the room on the queue's file system is measured (bytes free for the
  // user; nullopt: unknown, then appends are simply tried). Tests set their
  // own.
  using RoomProbe = std::function<std::optional<uint64_t>()>;
  void setRoomProbe(RoomProbe probe) { roomProbe_ = std::move(probe); }

  // The CRC-32 (ISO-HDLC, as zlib computes it).
  static uint32_t Crc32(std::string_view data);

 private:
  std::string segmentPath(uint64_t segment) const;
  bool recover(std::string* error);
  bool startSegment(uint64_t segment, std::string* error);
  void writeAcked();
  void removeAckedSegments();
  std::size_t appendEntries(const std::string_view* payloads, std::size_t count, Append* result,
                            std::string* error);
  void growLastSegment(uint64_t need);
  std::optional<uint64_t> room() const;

  // An entry appended by this process, with where it ends.
  struct Recent {
    Position end;
    std::string payload;
  };

  std::string dir_;
  uint64_t limit_ = 0;
  uint64_t segmentBytes_ = kSegmentBytes;
  int lockFd_ = -1;
  int appendFd_ = -1;    // the last segment, open for appending
  uint64_t appendFileSize_ = 0;  // its size on disk: its entries and the zeros after them
  int readFd_ = -1;      // the segment at the read position
  uint64_t readFdSegment_ = 0;
  std::vector<uint64_t> segments_;  // existing segments, in order
  std::vector<uint64_t> sizes_;     // their sizes in bytes
  int ackedFd_ = -1;
  Position acked_, read_;
  uint64_t ackGeneration_ = 0;
  bool ackUnsaved_ = false;
  std::deque<Recent> recent_;  // the last entries appended, in order, up to the newest
  uint64_t appended_ = 0;  // the number the next entry appended gets
  uint64_t bytes_ = 0;
  bool outOfSpace_ = false;  // the last append found the disk full
  RoomProbe roomProbe_;
};

}  // namespace recorder
