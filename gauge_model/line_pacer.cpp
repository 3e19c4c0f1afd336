/*
 * Gives each byte an end time when it is queued and hands it out once the clock reaches that time.
 */
#include "gauge_model/line_pacer.h"

#include <algorithm>

namespace sim {

void LinePacer::enqueue(const std::string& bytes, uint64_t nowMs) {
  const uint64_t now = nowMs * kUnitsPerMs;
  for (char b : bytes) {
    const uint64_t start = std::max(lineFreeUnits_, now);
    lineFreeUnits_ = start + kUnitsPerByte;
    bytes_.push_back(Slot{b, lineFreeUnits_});
  }
}

std::string LinePacer::release(uint64_t nowMs) {
  const uint64_t now = nowMs * kUnitsPerMs;
  std::string out;
  while (!bytes_.empty() && bytes_.front().endUnits <= now) {
    out += bytes_.front().byte;
    bytes_.pop_front();
  }
  return out;
}

uint64_t LinePacer::nextReleaseMs() const {
  if (bytes_.empty()) return kNever;
  // Rounded up, since an earlier wake would release nothing: a byte queued at 5 ms ends at unit
  // 9725, so the answer is 6.
  return (bytes_.front().endUnits + kUnitsPerMs - 1) / kUnitsPerMs;
}

void LinePacer::clear() {
  bytes_.clear();
  lineFreeUnits_ = 0;
}

}  // namespace sim
