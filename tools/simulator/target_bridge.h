// Target mode: the device's boot loader, played by sim::TargetModel when the
// simulator is built with it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gauge_model/gauge_device.h"

namespace sim {

struct TargetSettings {
  bool enabled = false;
  uint32_t ispDelayMs = 0;    // probes must keep coming this long before the boot loader takes over
  bool startInIsp = false;    // the first power-on comes up in the boot loader
  bool neverIsp = false;      // the boot loader never takes over
  uint32_t seed = 12345;      // seed of the random faults
  // Fault descriptions, each one of:
  //   drop:CMD:N[,N...]     the N-th replies (counted from 1) to command CMD (hex, e.g. A3) are not sent
  //   drop-share:CMD:F      a share F (0 to 1) of the replies to CMD is not sent
  //   corrupt-read:N[,N...] the N-th read replies carry one flipped data byte
  //   corrupt-share:F       a share F of the read replies carries one flipped data byte
  //   stuck:OFF[,OFF...]    flash offsets that never take a write
  //   read-length:N         parameter bytes of a read reply (132 is right, at most 140)
  std::vector<std::string> faults;
};

// Checks the fault descriptions without building anything.
bool checkTargetSettings(const TargetSettings& settings, std::string* error);
// The device's target over sim::TargetModel; null with a message when the
// settings are wrong. `warn` hears why the boot loader refused to start the
// application (once per refused update, not for each run command of it).
std::unique_ptr<TargetHook> makeTargetHook(const TargetSettings& settings, std::string* error,
                                           std::function<void(const std::string&)> warn = nullptr);

}  // namespace sim
