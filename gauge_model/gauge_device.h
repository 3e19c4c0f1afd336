// The simulated gauge as a device on a serial line, driven by a millisecond
// clock: power, the range line and the paced reading lines, and the optional
// boot loader target that answers the PC's packets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "gauge_model/gauge_lines.h"
#include "gauge_model/line_pacer.h"

namespace sim {

// The target side of the device (the boot loader that answers the update's
// packets). Implemented over sim::TargetModel where that is built in; tests
// supply their own.
class TargetHook {
 public:
  virtual ~TargetHook() = default;
  // Bytes from the PC as they come off the line at nowMs; returns the bytes the
  // target answers with.
  virtual std::string receive(const std::string& bytes, uint64_t nowMs) = 0;
  // True while the target sits in its boot loader: the gauge sends no lines.
  virtual bool ispActive() const = 0;
  // The device lost power; it comes back running its application.
  virtual void powerLost() = 0;
};

class GaugeDevice {
 public:
  // The target is optional and not owned; it must outlive the device.
  explicit GaugeDevice(LineConfig cfg, TargetHook* target = nullptr);

  // Switches the gauge on: the range line goes out at once, the first reading
  // one period later. Does nothing when already on.
  void powerOn(uint64_t nowMs);
  // Switches it off: no more lines; whatever was still on the line in either
  // direction is lost, and the target starts afresh at the next power-on.
  void powerOff();
  bool powered() const { return powered_; }
  // Powered and not held in the boot loader.
  bool sendingReadings() const { return powered_ && !inIsp_; }

  // Bytes the PC wrote. They cross the line at its rate and reach the target as
  // they arrive; without a target, or when the device is off, they are dropped.
  void receive(const std::string& bytes, uint64_t nowMs);
  // Off: received bytes reach the target at once instead of at the line's rate
  // (the replies are still paced). On by default.
  void setInputPacing(bool on) { paceInput_ = on; }
  // Puts bytes on the line as they stand, after anything already waiting.
  void send(const std::string& bytes, uint64_t nowMs);

  // Advances the device to nowMs and returns the bytes that have reached the PC
  // by then. Times must not go backwards.
  std::string tick(uint64_t nowMs);
  // The next time tick() has something to do (LinePacer::kNever when idle).
  uint64_t nextWakeMs() const;

  // Bytes from the PC that have not reached the target yet.
  std::size_t inputQueued() const { return rx_.queued(); }
  // Reading lines generated since the last power-on (or return from the boot loader).
  uint64_t readingsSent() const { return index_; }

 private:
  void startGauge(uint64_t nowMs);

  LineSource lines_;
  TargetHook* target_;
  LinePacer tx_;  // device to PC
  LinePacer rx_;  // PC to device
  bool powered_ = false;
  bool inIsp_ = false;
  bool paceInput_ = true;
  uint64_t index_ = 0;
  uint64_t nextLineMs_ = 0;
};

}  // namespace sim
