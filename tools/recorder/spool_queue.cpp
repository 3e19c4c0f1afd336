#include "tools/recorder/spool_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace recorder {

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kSlot = 40;             // generation, segment, offset, next, crc, pad
constexpr uint32_t kMaxEntry = 16u << 20;     // no message is near this; a larger length is damage

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t GetU64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Reads exactly n bytes at offset; false at the end of the file or on an error.
bool ReadAt(int fd, void* buffer, std::size_t n, uint64_t offset) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

bool WriteAt(int fd, const void* buffer, std::size_t n, uint64_t offset) {
  const auto* p = static_cast<const char*>(buffer);
  while (n > 0) {
    const ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {
      errno = ENOSPC;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

bool SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool IsNoSpace(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace

uint32_t SpoolQueue::Crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

SpoolQueue::~SpoolQueue() {
  if (ackedFd_ >= 0) saveAcknowledged();
  // The zeros the last segment was grown by are not kept over a clean end.
  if (appendFd_ >= 0 && !sizes_.empty() && appendFileSize_ > sizes_.back())
    (void)::ftruncate(appendFd_, static_cast<off_t>(sizes_.back()));
  for (int fd : {appendFd_, readFd_, ackedFd_, lockFd_})
    if (fd >= 0) ::close(fd);
}

std::string SpoolQueue::segmentPath(uint64_t segment) const {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu.seg", static_cast<unsigned long long>(segment));
  return dir_ + "/" + name;
}

bool SpoolQueue::open(const std::string& dir, uint64_t limitBytes, std::string* error, uint64_t segmentBytes) {
  segmentBytes_ = segmentBytes;
  dir_ = dir;
  limit_ = limitBytes;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make the queue folder " + dir + ": " + ec.message();
    return false;
  }
  const std::string lockPath = dir + "/lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    *error = "cannot open the queue's lock " + lockPath + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      char pid[32] = {};
      const ssize_t n = ::pread(lockFd_, pid, sizeof pid - 1, 0);
      std::string holder = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : std::string();
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
      *error = "the queue " + dir + " is in use by another qor-record" +
               (holder.empty() ? std::string() : " (process " + holder + ")") +
               "; give this one another --spool or --topic";
    } else {
      *error = "cannot lock the queue " + dir + ": " + std::strerror(err);
    }
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lockFd_, 0) != 0 || !WriteAt(lockFd_, pid.data(), pid.size(), 0)) {
    // The process number is only for the message of a second process.
  }
  return recover(error);
}

bool SpoolQueue::recover(std::string* error) {
  // The segments, in order.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() != 24 || name.compare(20, 4, ".seg") != 0) continue;
    if (!std::all_of(name.begin(), name.begin() + 20, [](char c) { return c >= '0' && c <= '9'; })) continue;
    segments_.push_back(std::stoull(name.substr(0, 20)));
  }
  if (ec) {
    *error = "cannot read the queue folder " + dir_ + ": " + ec.message();
    return false;
  }
  std::sort(segments_.begin(), segments_.end());

  // The acknowledged position: the valid slot of the higher generation.
  const std::string ackedPath = dir_ + "/acked";
  ackedFd_ = ::open(ackedPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (ackedFd_ < 0) {
    *error = "cannot open " + ackedPath + ": " + std::strerror(errno);
    return false;
  }
  Position stored;
  bool haveStored = false;
  for (int slot = 0; slot < 2; ++slot) {
    unsigned char b[kSlot];
    if (!ReadAt(ackedFd_, b, kSlot, slot * kSlot)) continue;
    if (Crc32(std::string_view(reinterpret_cast<const char*>(b), 32)) != GetU32(b + 32)) continue;
    const uint64_t generation = GetU64(b);
    if (haveStored && generation <= ackGeneration_) continue;
    ackGeneration_ = generation;
    stored = {GetU64(b + 8), GetU64(b + 16), GetU64(b + 24)};
    haveStored = true;
  }

  // Segments before the acknowledged one are done with (when that one is
  // still there; otherwise the position is not trusted).
  if (haveStored && std::find(segments_.begin(), segments_.end(), stored.segment) == segments_.end())
    haveStored = false;

  // Each segment checked entry by entry; a damaged entry ends its segment.
  std::vector<uint64_t> kept;
  bool ackFound = false;
  std::string payload;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const uint64_t segment = segments_[i];
    const std::string path = segmentPath(segment);
    if (haveStored && segment < stored.segment) {  // acknowledged already
      ::unlink(path.c_str());
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    uint64_t offset = 0, count = 0;
    for (;;) {
      if (haveStored && segment == stored.segment && offset == stored.offset) {
        acked_ = {segment, offset, segment + count};
        ackFound = true;
      }
      unsigned char h[kHeader];
      if (!ReadAt(fd, h, kHeader, offset)) break;
      const uint32_t n = GetU32(h);
      if (n == 0 || n > kMaxEntry) break;  // zeros: where the entries end
      payload.resize(n);
      if (n && !ReadAt(fd, payload.data(), n, offset + kHeader)) break;
      if (Crc32(payload) != GetU32(h + 4)) break;
      offset += kHeader + n;
      ++count;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != offset) {
      // What a power cut left of an entry being appended (or the zeros the
      // segment was grown by).
      if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::fsync(fd) != 0) {
        *error = "cannot repair " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
      }
    }
    ::close(fd);
    if (count == 0 && i + 1 < segments_.size()) {
      ::unlink(path.c_str());
      continue;
    }
    kept.push_back(segment);
    sizes_.push_back(offset);
    bytes_ += offset;
    appended_ = segment + count;
  }
  segments_ = kept;
  if (!ackFound) {
    // No position stored, or one that no longer names an entry's end: from
    // the first entry there is (a repeat rather than a loss).
    acked_ = segments_.empty() ? Position{0, 0, haveStored ? stored.next : 0}
                               : Position{segments_.front(), 0, segments_.front()};
    if (segments_.empty()) appended_ = acked_.next;
  }
  read_ = acked_;

  if (segments_.empty()) return startSegment(appended_, error);
  appendFd_ = ::open(segmentPath(segments_.back()).c_str(), O_WRONLY | O_CLOEXEC);
  if (appendFd_ < 0) {
    *error = "cannot open " + segmentPath(segments_.back()) + ": " + std::strerror(errno);
    return false;
  }
  appendFileSize_ = sizes_.back();
  return true;
}

bool SpoolQueue::startSegment(uint64_t segment, std::string* error) {
  const std::string path = segmentPath(segment);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || !SyncDir(dir_)) {
    const int err = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
    errno = err;
    if (error) *error = "cannot make " + path + ": " + std::strerror(err);
    return false;
  }
  if (appendFd_ >= 0) {
    // The finished segment without the zeros it was grown by (no sync
    // needed: its entries are on the disk already, zeros end them anyway).
    if (appendFileSize_ > sizes_.back()) (void)::ftruncate(appendFd_, static_cast<off_t>(sizes_.back()));
    ::close(appendFd_);
  }
  appendFd_ = fd;
  appendFileSize_ = 0;
  segments_.push_back(segment);
  sizes_.push_back(0);
  if (acked_.segment < segment && acked_.next == segment) {
    // Everything before is acknowledged: the position moves to the new
    // segment's start, so the old one can go.
    acked_ = {segment, 0, segment};
    if (read_.next == segment) read_ = acked_;
    writeAcked();
    removeAckedSegments();
  }
  return true;
}

SpoolQueue::Append SpoolQueue::append(std::string_view payload, std::string* error) {
  Append result = Append::kOk;
  append(&payload, 1, &result, error);
  return result;
}

std::size_t SpoolQueue::append(const std::string_view* payloads, std::size_t count, Append* result,
                               std::string* error) {
  *result = Append::kOk;
  if (outOfSpace_ && count > 0) {
    const std::optional<uint64_t> free = room();
    if (free && *free < kRoomToResume) {
      *result = Append::kNoSpace;
      return 0;
    }
  }
  const std::size_t taken = appendEntries(payloads, count, result, error);
  if (*result == Append::kNoSpace)
    outOfSpace_ = true;
  else if (taken > 0)
    outOfSpace_ = false;
  return taken;
}

std::optional<uint64_t> SpoolQueue::room() const {
  if (roomProbe_) return roomProbe_();
  struct statvfs vfs {};
  const int fd = appendFd_ >= 0 ? appendFd_ : lockFd_;
  if (fd < 0 || ::fstatvfs(fd, &vfs) != 0) return std::nullopt;
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::size_t SpoolQueue::appendEntries(const std::string_view* payloads, std::size_t count, Append* result,
                                      std::string* error) {
  std::size_t taken = 0;
  std::string entries;
  while (taken < count) {
    const uint64_t size = kHeader + payloads[taken].size();
    if (payloads[taken].empty() || payloads[taken].size() > kMaxEntry) {
      if (error) *error = payloads[taken].empty() ? "an empty message for the queue" : "a message too large for the queue";
      *result = Append::kError;
      return taken;
    }
    // A new segment when the last one is full, or, at the limit, when
    // everything in it is acknowledged (its bytes are given back then).
    if (sizes_.back() >= segmentBytes_ || (bytes_ + size > limit_ && sizes_.back() > 0 && pending() == 0)) {
      std::string why;
      if (!startSegment(appended_, &why)) {
        *result = IsNoSpace(errno) ? Append::kNoSpace : Append::kError;
        if (error && *result == Append::kError) *error = why;
        return taken;
      }
    }
    if (bytes_ + size > limit_) {
      *result = Append::kFull;
      return taken;
    }
    // As many entries as the limit and this segment take, written together
    // and synced once.
    const uint64_t at = sizes_.back();
    entries.clear();
    std::size_t n = 0;
    for (std::size_t i = taken; i < count; ++i) {
      const std::string_view payload = payloads[i];
      if (payload.empty() || payload.size() > kMaxEntry || bytes_ + entries.size() + kHeader + payload.size() > limit_)
        break;
      unsigned char h[kHeader];
      PutU32(h, static_cast<uint32_t>(payload.size()));
      PutU32(h + 4, Crc32(payload));
      entries.append(reinterpret_cast<const char*>(h), kHeader);
      entries.append(payload);
      ++n;
      if (at + entries.size() >= segmentBytes_) break;  // the next one begins a new segment
    }
    if (at + entries.size() > appendFileSize_) growLastSegment(at + entries.size());
    if (!WriteAt(appendFd_, entries.data(), entries.size(), at) || ::fdatasync(appendFd_) != 0) {
      const int err = errno;
      // Nothing of them stays: the segment ends with its last whole entry.
      if (::ftruncate(appendFd_, static_cast<off_t>(at)) == 0) (void)::fdatasync(appendFd_);
      struct stat st {};
      appendFileSize_ = ::fstat(appendFd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : at;
      *result = IsNoSpace(err) ? Append::kNoSpace : Append::kError;
      if (error && *result == Append::kError)
        *error = "cannot write " + segmentPath(segments_.back()) + ": " + std::strerror(err);
      return taken;
    }
    for (std::size_t i = taken; i < taken + n; ++i) {
      sizes_.back() += kHeader + payloads[i].size();
      bytes_ += kHeader + payloads[i].size();
      ++appended_;
      recent_.push_back({{segments_.back(), sizes_.back(), appended_}, std::string(payloads[i])});
      if (recent_.size() > kRecentEntries) recent_.pop_front();
    }
    appendFileSize_ = std::max(appendFileSize_, sizes_.back());
    taken += n;
  }
  return taken;
}

void SpoolQueue::growLastSegment(uint64_t need) {
  static const std::string zeros(kGrowBytes, '\0');
  const uint64_t target = (need + kGrowBytes - 1) / kGrowBytes * kGrowBytes;
  uint64_t at = appendFileSize_;
  while (at < target) {
    const uint64_t n = std::min<uint64_t>(kGrowBytes, target - at);
    // A full disk: the entry is written without the zeros after it (and
    // finds out for itself whether it fits).
    if (!WriteAt(appendFd_, zeros.data(), n, at)) break;
    at += n;
  }
  struct stat st {};
  appendFileSize_ = at == target || ::fstat(appendFd_, &st) != 0 ? at : static_cast<uint64_t>(st.st_size);
}

bool SpoolQueue::readNext(std::string* payload, Position* end) {
  while (read_.next < appended_) {
    // One of the last entries appended: from memory.
    if (!recent_.empty() && read_.next + 1 >= recent_.front().end.next) {
      const Recent& r = recent_[static_cast<std::size_t>(read_.next + 1 - recent_.front().end.next)];
      *payload = r.payload;
      read_ = r.end;
      *end = read_;
      return true;
    }
    const auto it = std::find(segments_.begin(), segments_.end(), read_.segment);
    if (it == segments_.end()) return false;
    const std::size_t i = static_cast<std::size_t>(it - segments_.begin());
    if (read_.offset >= sizes_[i]) {
      if (i + 1 >= segments_.size()) return false;
      read_ = {segments_[i + 1], 0, segments_[i + 1]};
      continue;
    }
    if (readFd_ < 0 || readFdSegment_ != read_.segment) {
      if (readFd_ >= 0) ::close(readFd_);
      readFd_ = ::open(segmentPath(read_.segment).c_str(), O_RDONLY | O_CLOEXEC);
      readFdSegment_ = read_.segment;
      if (readFd_ < 0) return false;
    }
    unsigned char h[kHeader];
    if (!ReadAt(readFd_, h, kHeader, read_.offset)) return false;
    const uint32_t n = GetU32(h);
    if (n == 0 || n > kMaxEntry) return false;
    payload->resize(n);
    if (n && !ReadAt(readFd_, payload->data(), n, read_.offset + kHeader)) return false;
    if (Crc32(*payload) != GetU32(h + 4)) return false;
    read_ = {read_.segment, read_.offset + kHeader + n, read_.next + 1};
    *end = read_;
    return true;
  }
  return false;
}

void SpoolQueue::rewind() { read_ = acked_; }

void SpoolQueue::acknowledge(const Position& end) {
  if (end.next <= acked_.next) return;
  acked_ = end;
  if (read_.next < acked_.next) read_ = acked_;
  // A segment acknowledged to its end gives way to the next one.
  const auto it = std::find(segments_.begin(), segments_.end(), acked_.segment);
  if (it != segments_.end() && it + 1 != segments_.end() &&
      acked_.offset >= sizes_[static_cast<std::size_t>(it - segments_.begin())])
    acked_ = {*(it + 1), 0, *(it + 1)};
  while (!recent_.empty() && recent_.front().end.next <= acked_.next) recent_.pop_front();
  ackUnsaved_ = true;
  // Segments are removed only after the position past them is written.
  if (segments_.size() > 1 && segments_.front() < acked_.segment) {
    writeAcked();
    removeAckedSegments();
  }
}

void SpoolQueue::saveAcknowledged() {
  if (ackUnsaved_) writeAcked();
}

void SpoolQueue::writeAcked() {
  ackUnsaved_ = false;
  ++ackGeneration_;
  unsigned char b[kSlot] = {};
  PutU64(b, ackGeneration_);
  PutU64(b + 8, acked_.segment);
  PutU64(b + 16, acked_.offset);
  PutU64(b + 24, acked_.next);
  PutU32(b + 32, Crc32(std::string_view(reinterpret_cast<const char*>(b), 32)));
  // Not forced to the disk: a position lost to a power cut repeats entries,
  // it never loses one.
  (void)WriteAt(ackedFd_, b, kSlot, (ackGeneration_ % 2) * kSlot);
}

void SpoolQueue::removeAckedSegments() {
  while (segments_.size() > 1 && segments_.front() < acked_.segment) {
    ::unlink(segmentPath(segments_.front()).c_str());
    if (readFd_ >= 0 && readFdSegment_ == segments_.front()) {
      ::close(readFd_);
      readFd_ = -1;
    }
    bytes_ -= sizes_.front();
    segments_.erase(segments_.begin());
    sizes_.erase(sizes_.begin());
  }
}

}  // namespace recorder
