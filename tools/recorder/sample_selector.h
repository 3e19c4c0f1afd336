// Which readings qor-record stores: every Nth reading after the start, or, with
// a trigger level, nothing until a reading reaches the level and from that
// reading on every Nth.
#pragma once
#include <cstdint>
#include <optional>

namespace recorder {

class SampleSelector {
 public:
  // triggerMilliPsi: the level in thousandths of a psi; none for no trigger.
  SampleSelector(uint32_t every, std::optional<uint32_t> triggerMilliPsi)
      : every_(every < 1 ? 1 : every), trigger_(triggerMilliPsi) {}

  // One reading in whole psi, as the line parser returns it. True when it is
  // to be stored.
  bool offer(int32_t readingPsi) {
    if (waiting()) {
      if (!Reaches(readingPsi, *trigger_)) return false;
      fired_ = true;
      counter_ = 0;
      return true;  // the reading that reaches the level is the first sample
    }
    if (++counter_ < every_) return false;
    counter_ = 0;
    return true;
  }

  // True while a trigger level has not been reached yet.
  bool waiting() const { return trigger_.has_value() && !fired_; }

  // The trigger's comparison, as a trigger-mode run of the window makes it: in
  // whole psi, the level's fraction of a psi dropped. The reading is already
  // in whole psi, truncated toward zero (-0.5 psi is 0, which reaches a level
  // of 0); one of -1 psi or less never reaches a level.
  static bool Reaches(int32_t readingPsi, uint32_t levelMilliPsi) {
    return readingPsi >= 0 && static_cast<uint32_t>(readingPsi) >= levelMilliPsi / 1000;
  }

 private:
  uint32_t every_;
  std::optional<uint32_t> trigger_;
  bool fired_ = false;
  uint32_t counter_ = 0;
};

}  // namespace recorder
