// An open COM port's read and write cycle and what its failures mean, for
// both Windows serial ports: the command-line tools' (read in the tool's own
// thread, with time-outs) and the window's (read by a thread of its own with
// overlapped I/O, woken by a write or a close).
//
// One turn of either port: send() what is queued, then receive() what the
// input queue holds at once, or, with nothing there, wait for one byte, which
// ends the wait the moment it comes, and take what came with it.
//
// One error policy:
// - a call that fails with an error of a removed device (IsDeviceGoneError),
//   and a port that cannot say its state (ClearCommError fails), is gone: the
//   port is taken for unplugged, and nothing more is read or written;
// - any other failure is a line error: it is cleared (ClearCommError), its
//   flags counted, and the port goes on;
// - a read that brings nothing asks the port's state (Wine's reads of a
//   pseudo-terminal that went away end so rather than fail);
// - a read that failed or brought nothing sooner than its wait pauses a
//   moment (10 ms at the most), so that an error that repeats at once is no
//   spin;
// - faultDetail(): the last failure in the system's words with its code
//   ("ReadFile: ... (Windows error 21)"); a write that did not go out whole is
//   described by WriteFailure().
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "platform/serial.h"
#include "platform/win32/comm_port.h"

namespace platform {

class CommChannel {
 public:
  enum class Mode {
    // Plain I/O with time-outs (PolledTimeouts): a read waits at most the
    // wait it is given. A write that sends nothing within its time-out
    // leaves the rest for the next turn.
    Polled,
    // Overlapped I/O without read time-outs: a read waits until a byte comes
    // or wake() is called, and stays pending from one turn to the next. A
    // write that does not go out whole within a second has failed.
    Overlapped,
  };

  explicit CommChannel(Mode mode);
  ~CommChannel();
  CommChannel(const CommChannel&) = delete;
  CommChannel& operator=(const CommChannel&) = delete;

  // Opens the port with the gauge's line settings (OpenCommPort); the line
  // error counts and the fault start afresh. On failure, the reason in
  // *failure and the step that failed in *stage.
  bool open(const std::string& port, OpenFailure* failure, CommOpenStage* stage);
  // Ends an Overlapped read that is still pending: from the thread that
  // started it (CancelIo ends only the calling thread's I/O).
  void endRead();
  // Ends a pending read and closes the port; with flush (and a port that is
  // not gone), what the driver and the device still hold to send leaves the
  // line first. The counts and the fault stay as they were.
  void close(bool flush);
  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The device went away: the owner closes the port and reports it.
  bool gone() const;

  // Sends the bytes and returns how many went out; *error is the failure
  // (ERROR_TIMEOUT for an Overlapped write that went out short), 0 when none.
  DWORD send(const uint8_t* data, DWORD count, DWORD* error);
  // The received bytes (valid until the next call), empty when nothing came
  // within waitMs (INFINITE: Overlapped only, until wake()), the port was
  // woken or is gone. waitMs 0: only what has arrived.
  std::span<const uint8_t> receive(DWORD waitMs);
  // Bytes in the driver's output queue (line errors counted). A port that
  // cannot say is reported gone at the next receive().
  std::size_t outQueue() const;
  // Ends an Overlapped wait in receive() (from any thread).
  void wake();

  // From any thread.
  LineErrors lineErrors() const;
  std::string faultDetail() const;

  // "WriteFile: <why> (Windows error N): 3 of 10 bytes sent".
  static std::string WriteFailure(DWORD error, DWORD sent, DWORD count);

 private:
  enum class Read { Done, Failed, Waiting };
  // Reads up to `count` bytes into buffer_ + at (an Overlapped read still
  // pending goes on instead); Waiting: woken or the wait ended first.
  Read read(DWORD at, DWORD count, DWORD waitMs, DWORD* got);
  // The port's state: the bytes in its input queue (its line errors
  // counted). False when it cannot say: then it is gone.
  bool status(DWORD* inQueue);
  // A failed call, by the policy above.
  void failed(const char* call, DWORD error);
  void setGone(const char* call, DWORD error);
  // After a failed or empty read that came back sooner than its wait.
  void pause(DWORD waitMs, DWORD startTick);
  // Polled: the read time-out, changed only when the wait changes.
  bool setReadWait(DWORD waitMs);

  const Mode mode_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE wake_ = nullptr;  // Overlapped: ends a read's wait
  OVERLAPPED readOp_{}, writeOp_{};
  bool reading_ = false;   // Overlapped: a read is pending
  DWORD readAt_ = 0;       // where in buffer_ the pending read puts its bytes
  bool readWaits_ = false; // the read is the one-byte wait on an empty queue
  DWORD readWaitMs_ = 0;   // Polled: the read time-out the port is set to
  uint8_t buffer_[4096];

  mutable std::mutex mutex_;       // what other threads read
  mutable LineErrors lineErrors_;  // outQueue() counts too
  mutable DWORD statusError_ = 0;  // outQueue() found the port without a state
  std::string fault_;
  bool gone_ = false;
};

}  // namespace platform
