// The present USB serial devices, read from the kernel's tty class in sysfs.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace platform {

// The name the device manager gives a CP210x bridge on port COMn.
std::string BridgeFriendlyName(int com);

// One serial device found by a scan.
struct SerialDeviceInfo {
  std::string tty;         // kernel name such as "ttyUSB0"; empty for an extra port
  std::string devicePath;  // "/dev/ttyUSB0", or the extra port's own path
  int com = 0;             // COM number, 0 when the device has none
  bool bridge = false;     // served by the cp210x driver, or an extra port
  UsbDeviceName name;
};

// Lists /sys/class/tty/ttyUSB* and ttyACM* (natural numeric order, so ttyUSB2
// comes before ttyUSB10). A device whose usb-serial port or USB interface is
// bound to cp210x gets the bridge's friendly name with its COM number from the
// port table; every device's description is its USB product string. Extra
// ports of the table come first, each reported as a bridge on its own COM
// number for as long as its path exists.
//
// Only opendir/readdir, realpath, readlink, stat and open/read are used, so a
// preloaded device mock (umockdev) sees every access.
class SysfsScanner : public DeviceScanner {
 public:
  // ports must outlive the scanner.
  explicit SysfsScanner(const PortTable& ports, std::string sysRoot = "/sys",
                        std::string devRoot = "/dev");

  // Nothing when <sysRoot>/class/tty cannot be read.
  std::optional<std::vector<UsbDeviceName>> presentUsbDevices() override;
  // The same scan with the path and COM number of each device.
  std::optional<std::vector<SerialDeviceInfo>> scan() const;

 private:
  const PortTable& ports_;
  std::string sysRoot_;
  std::string devRoot_;
};

}  // namespace platform
