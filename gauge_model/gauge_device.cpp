#include "gauge_model/gauge_device.h"

#include <algorithm>

namespace sim {

GaugeDevice::GaugeDevice(LineConfig cfg, TargetHook* target) : lines_(std::move(cfg)), target_(target) {}

void GaugeDevice::startGauge(uint64_t nowMs) {
  index_ = 0;
  tx_.enqueue(lines_.rangeLine(), nowMs);
  nextLineMs_ = nowMs + std::max<uint32_t>(lines_.config().periodMs, 1);
}

void GaugeDevice::powerOn(uint64_t nowMs) {
  if (powered_) return;
  powered_ = true;
  // A target that comes up in its boot loader keeps the gauge silent.
  inIsp_ = target_ && target_->ispActive();
  if (!inIsp_) startGauge(nowMs);
}

void GaugeDevice::powerOff() {
  if (!powered_) return;
  powered_ = false;
  inIsp_ = false;
  tx_.clear();
  rx_.clear();
  if (target_) target_->powerLost();
}

void GaugeDevice::receive(const std::string& bytes, uint64_t nowMs) {
  if (!powered_ || !target_ || bytes.empty()) return;
  if (paceInput_) {
    rx_.enqueue(bytes, nowMs);
    return;
  }
  const std::string reply = target_->receive(bytes, nowMs);
  if (!reply.empty()) tx_.enqueue(reply, nowMs);
}

void GaugeDevice::send(const std::string& bytes, uint64_t nowMs) { tx_.enqueue(bytes, nowMs); }

std::string GaugeDevice::tick(uint64_t nowMs) {
  if (powered_ && target_) {
    const std::string arrived = rx_.release(nowMs);
    if (!arrived.empty()) {
      const std::string reply = target_->receive(arrived, nowMs);
      if (!reply.empty()) tx_.enqueue(reply, nowMs);
    }
    const bool isp = target_->ispActive();
    if (isp && !inIsp_) {
      inIsp_ = true;  // the boot loader owns the line; the gauge is silent
    } else if (!isp && inIsp_) {
      inIsp_ = false;  // the application runs again and starts like after power-on
      startGauge(nowMs);
    }
  }

  std::string out = tx_.release(nowMs);

  // The gauge writes its next line once the previous bytes have left its UART;
  // a late line does not make the following ones come faster.
  if (powered_ && !inIsp_ && nowMs >= nextLineMs_ && tx_.empty()) {
    tx_.enqueue(lines_.readingLine(index_++), nowMs);
    nextLineMs_ += std::max<uint32_t>(lines_.config().periodMs, 1);
    if (nextLineMs_ <= nowMs) nextLineMs_ = nowMs + 1;
  }
  return out;
}

uint64_t GaugeDevice::nextWakeMs() const {
  uint64_t wake = std::min(tx_.nextReleaseMs(), rx_.nextReleaseMs());
  if (powered_ && !inIsp_ && tx_.empty()) wake = std::min(wake, nextLineMs_);
  return wake;
}

}  // namespace sim
