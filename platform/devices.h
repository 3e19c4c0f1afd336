// Present USB devices with the names the original platform's device manager
// shows for them, and the table that maps COM numbers to device paths.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct UsbDeviceName {
  UsbDeviceName() = default;
  UsbDeviceName(std::string friendly, std::string desc, std::string id = {}, bool driver = true)
      : friendlyName(std::move(friendly)), description(std::move(desc)), hardwareId(std::move(id)), hasDriver(driver) {}
  std::string friendlyName;  // empty when the device has none
  std::string description;
  // The device's first hardware id ("USB\\VID_10C4&PID_EA60&REV_0100"); empty
  // where the scan does not tell.
  std::string hardwareId;
  // False when the system found no driver for the device (Windows: it has no
  // driver service), so it offers no port.
  bool hasDriver = true;
};

class DeviceScanner {
 public:
  virtual ~DeviceScanner() = default;
  // Present USB devices in enumeration order; nothing when the set cannot be had.
  virtual std::optional<std::vector<UsbDeviceName>> presentUsbDevices() = 0;
};

class FakeDeviceScanner : public DeviceScanner {
 public:
  std::optional<std::vector<UsbDeviceName>> devices = std::vector<UsbDeviceName>{};
  int scans = 0;
  std::optional<std::vector<UsbDeviceName>> presentUsbDevices() override {
    ++scans;
    return devices;
  }
};

// COMn names a device path: /dev/ttyUSB(n-1) by default; extra entries (a
// --port path) take numbers of their own.
class PortTable {
 public:
  explicit PortTable(std::string devRoot = "/dev") : devRoot_(std::move(devRoot)) {}
  std::string pathFor(int com) const {
    if (auto it = extra_.find(com); it != extra_.end()) return it->second;
    return devRoot_ + "/ttyUSB" + std::to_string(com - 1);
  }
  // COM number of a kernel tty name such as "ttyUSB3"; 0 if it has none.
  int comForTty(const std::string& tty) const {
    const std::string p = "ttyUSB";
    if (tty.rfind(p, 0) != 0 || tty.size() == p.size()) return 0;
    int n = 0;
    for (std::size_t i = p.size(); i < tty.size(); ++i) {
      if (tty[i] < '0' || tty[i] > '9' || n > 100000) return 0;
      n = n * 10 + (tty[i] - '0');
    }
    return n + 1;
  }
  void addExtra(int com, std::string path) { extra_[com] = std::move(path); }
  const std::map<int, std::string>& extras() const { return extra_; }

 private:
  std::string devRoot_;
  std::map<int, std::string> extra_;
};

}  // namespace platform
