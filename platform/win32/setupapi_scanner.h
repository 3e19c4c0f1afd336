// The present USB devices from Windows' device setup functions (SetupAPI), with
// the names the device manager shows for them.
#pragma once
#include <optional>
#include <vector>

#include "platform/devices.h"

namespace platform {

class SetupApiScanner : public DeviceScanner {
 public:
  // Every present USB device in enumeration order, with its friendly name and
  // description in UTF-8 (either empty when the device has none). Nothing when
  // the device set cannot be had.
  std::optional<std::vector<UsbDeviceName>> presentUsbDevices() override;
};

}  // namespace platform
