// The bridge scan of the window on Windows: the USB devices the system
// reports, and before them every port given with --port, named as a CP210x
// bridge on its COM number for as long as the port exists.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace app {

// The device manager's name of a CP210x bridge on COMn.
std::string BridgeName(int com);

class ExtraPortScanner : public platform::DeviceScanner {
 public:
  struct Extra {
    int com;           // the COM number the scan reports
    std::string path;  // "COMn", "\\.\COMn" or another device path
  };
  // exists: whether a port is present now (by default: a COM port the system
  // knows as a DOS device, or a path that exists).
  ExtraPortScanner(platform::DeviceScanner& system, std::vector<Extra> extras);
  std::function<bool(const std::string& path)> exists;

  std::optional<std::vector<platform::UsbDeviceName>> presentUsbDevices() override;

  static bool PortExists(const std::string& path);

 private:
  platform::DeviceScanner& system_;
  std::vector<Extra> extras_;
};

// The COM numbers and paths of the --port arguments: "COM1" to "COM50" keep
// their own number; any other path gets COM50, COM49, ... in order.
std::vector<ExtraPortScanner::Extra> ExtraPorts(const std::vector<std::string>& ports);

}  // namespace app
