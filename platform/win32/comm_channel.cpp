#include "platform/win32/comm_channel.h"

#include <algorithm>

namespace platform {

CommChannel::CommChannel(Mode mode) : mode_(mode) {
  if (mode_ == Mode::Overlapped) {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    readOp_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeOp_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
}

CommChannel::~CommChannel() {
  close(false);
  for (HANDLE h : {wake_, readOp_.hEvent, writeOp_.hEvent})
    if (h) CloseHandle(h);
}

bool CommChannel::open(const std::string& port, OpenFailure* failure, CommOpenStage* stage) {
  close(false);
  COMMTIMEOUTS timeouts{};
  if (mode_ == Mode::Polled) {
    timeouts = PolledTimeouts(0);
  } else {
    // No read time-out: a read ends when it has what it asked for (one byte
    // when the input queue is empty, what the queue holds otherwise).
    timeouts.WriteTotalTimeoutConstant = 1000;
  }
  HANDLE h = OpenCommPort(port, timeouts, failure, stage, mode_ == Mode::Overlapped);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  reading_ = false;
  readWaitMs_ = 0;
  if (wake_) ResetEvent(wake_);
  std::lock_guard<std::mutex> lock(mutex_);
  lineErrors_ = {};
  statusError_ = 0;
  fault_.clear();
  gone_ = false;
  return true;
}

void CommChannel::endRead() {
  if (!reading_) return;
  CancelIo(handle_);
  DWORD n = 0;
  GetOverlappedResult(handle_, &readOp_, &n, TRUE);
  reading_ = false;
}

void CommChannel::close(bool flush) {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  endRead();
  // What the driver and the device still hold leaves the line before the
  // port closes (a port that went away would fail at once).
  if (flush && !gone()) FlushFileBuffers(handle_);
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

bool CommChannel::gone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gone_;
}

void CommChannel::wake() {
  if (wake_) SetEvent(wake_);
}

LineErrors CommChannel::lineErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lineErrors_;
}

std::string CommChannel::faultDetail() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

std::string CommChannel::WriteFailure(DWORD error, DWORD sent, DWORD count) {
  return CallFailure("WriteFile", error) + ": " + std::to_string(sent) + " of " + std::to_string(count) +
         " bytes sent";
}

DWORD CommChannel::send(const uint8_t* data, DWORD count, DWORD* error) {
  *error = 0;
  DWORD sent = 0;
  if (handle_ == INVALID_HANDLE_VALUE || gone()) return 0;
  if (mode_ == Mode::Polled) {
    while (sent < count) {
      DWORD n = 0;
      if (!WriteFile(handle_, data + sent, count - sent, &n, nullptr)) {
        *error = GetLastError();
        break;
      }
      if (n == 0) break;  // the write time-out: the rest goes at the next turn
      sent += n;
    }
  } else {
    ResetEvent(writeOp_.hEvent);
    bool ok = WriteFile(handle_, data, count, &sent, &writeOp_) != 0;
    *error = ok ? 0 : GetLastError();
    if (!ok && *error == ERROR_IO_PENDING) {
      ok = GetOverlappedResult(handle_, &writeOp_, &sent, TRUE) != 0;
      *error = ok ? 0 : GetLastError();
    }
    if (ok && sent < count) *error = ERROR_TIMEOUT;  // not all went out within the write time-out
  }
  if (*error != 0) failed("WriteFile", *error);
  return sent;
}

std::span<const uint8_t> CommChannel::receive(DWORD waitMs) {
  if (handle_ == INVALID_HANDLE_VALUE || gone()) return {};
  DWORD at = 0, want = 0;
  if (reading_) {
    at = readAt_;  // the read of an earlier turn goes on
  } else {
    DWORD queued = 0;
    if (!status(&queued)) return {};
    if (queued == 0 && waitMs == 0) return {};
    // What the queue holds is there at once; with nothing there, one byte
    // ends the wait the moment it comes.
    want = std::clamp<DWORD>(queued, 1, sizeof buffer_);
    readWaits_ = queued == 0;
  }
  const DWORD start = GetTickCount();
  DWORD have = 0;
  switch (read(at, want, waitMs, &have)) {
    case Read::Waiting: return {};
    case Read::Failed: pause(waitMs, start); return {};
    case Read::Done: break;
  }
  if (have == 0) {
    // Nothing came. A port whose device went away can answer so too (Wine,
    // once the pseudo-terminal is gone): its state tells.
    DWORD queued = 0;
    if (status(&queued) && queued == 0) pause(waitMs, start);
    return {};
  }
  if (readWaits_) {
    // The byte that ended the wait: what came with it is read at once.
    readWaits_ = false;
    DWORD queued = 0;
    // A port found gone now still hands over what it brought.
    if (!status(&queued)) return {buffer_ + at, have};
    const DWORD more = std::min<DWORD>(queued, sizeof buffer_ - at - have);
    DWORD got = 0;
    // Waiting (Overlapped, woken first): the rest comes at the next turn.
    if (more > 0 && read(at + have, more, waitMs, &got) == Read::Failed) pause(waitMs, start);
    have += got;
  }
  return {buffer_ + at, have};
}

std::size_t CommChannel::outQueue() const {
  if (handle_ == INVALID_HANDLE_VALUE) return 0;
  DWORD errors = 0;
  COMSTAT status{};
  const bool ok = ClearCommError(handle_, &errors, &status) != 0;
  const DWORD error = ok ? 0 : GetLastError();
  std::lock_guard<std::mutex> lock(mutex_);
  if (ok) {
    CountLineErrors(errors, &lineErrors_);
    return status.cbOutQue;
  }
  if (statusError_ == 0) statusError_ = error != 0 ? error : ERROR_GEN_FAILURE;
  return 0;
}

CommChannel::Read CommChannel::read(DWORD at, DWORD count, DWORD waitMs, DWORD* got) {
  *got = 0;
  if (mode_ == Mode::Polled) {
    if (!setReadWait(waitMs)) return Read::Failed;
    if (!ReadFile(handle_, buffer_ + at, count, got, nullptr)) {
      *got = 0;
      failed("ReadFile", GetLastError());
      return Read::Failed;
    }
    return Read::Done;
  }
  if (!reading_) {
    ResetEvent(readOp_.hEvent);
    if (ReadFile(handle_, buffer_ + at, count, got, &readOp_)) return Read::Done;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      failed("ReadFile", error);
      return Read::Failed;
    }
    reading_ = true;
    readAt_ = at;
  }
  HANDLE waits[2] = {readOp_.hEvent, wake_};
  if (WaitForMultipleObjects(2, waits, FALSE, waitMs) != WAIT_OBJECT_0) return Read::Waiting;
  reading_ = false;
  if (!GetOverlappedResult(handle_, &readOp_, got, FALSE)) {
    *got = 0;
    failed("ReadFile", GetLastError());
    return Read::Failed;
  }
  return Read::Done;
}

bool CommChannel::status(DWORD* inQueue) {
  DWORD deferred = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(deferred, statusError_);
  }
  if (deferred != 0) {
    setGone("ClearCommError", deferred);
    return false;
  }
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handle_, &errors, &status)) {
    setGone("ClearCommError", GetLastError());
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  CountLineErrors(errors, &lineErrors_);
  *inQueue = status.cbInQue;
  return true;
}

void CommChannel::failed(const char* call, DWORD error) {
  // A removed device, or a port that cannot even say its state: gone.
  // Otherwise a line error or the like: cleared and counted, and the port
  // goes on.
  DWORD errors = 0;
  COMSTAT status{};
  if (IsDeviceGoneError(error) || !ClearCommError(handle_, &errors, &status)) {
    setGone(call, error);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  CountLineErrors(errors, &lineErrors_);
  fault_ = CallFailure(call, error);
}

void CommChannel::setGone(const char* call, DWORD error) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = CallFailure(call, error);
  gone_ = true;
}

void CommChannel::pause(DWORD waitMs, DWORD startTick) {
  if (waitMs == 0 || gone() || GetTickCount() - startTick >= waitMs) return;
  const DWORD ms = std::min<DWORD>(waitMs, 10);
  if (wake_) {
    WaitForSingleObject(wake_, ms);
  } else {
    Sleep(ms);
  }
}

bool CommChannel::setReadWait(DWORD waitMs) {
  if (waitMs == readWaitMs_) return true;
  COMMTIMEOUTS t = PolledTimeouts(waitMs);
  if (!SetCommTimeouts(handle_, &t)) {
    failed("SetCommTimeouts", GetLastError());
    return false;
  }
  readWaitMs_ = waitMs;
  return true;
}

}  // namespace platform
