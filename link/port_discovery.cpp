/*
 * Picks the CP210x bridge out of a device scan by the text of its name and reads the COM number
 * from that same name. The driver check works separately, on the hardware id.
 */
#include "link/port_discovery.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace qor::link {

namespace {

// Copies a device property into the name buffer the way the device manager
// hands it out: all or nothing.
bool readProperty(const std::string& value, char (&buffer)[kDeviceNameBufferSize]) {
  // The terminating NUL needs a place too, so 62 characters fit and 63 do not. On failure the
  // buffer stays untouched.
  if (value.empty() || value.size() + 1 > sizeof buffer) return false;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return true;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int LeadingInt(const char* text) {
  const char* p = text;
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // Once past the int range the value stops growing, so it cannot overflow.
  long long value = 0;
  // At most one digit is added beyond INT_MAX, which long long holds easily; the clamps below then
  // saturate.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value <= INT_MAX) value = value * 10 + (*p - '0');
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int FindBridgePort(platform::DeviceScanner& scanner) { return FindBridgePort(scanner.presentUsbDevices()); }

int FindBridgePort(const std::optional<std::vector<platform::UsbDeviceName>>& devices) {
  if (!devices) return 0;
  for (const platform::UsbDeviceName& device : *devices) {
    char name[kDeviceNameBufferSize] = {};
    // If neither text fits, name stays all zeros and the search below skips the device.
    if (!readProperty(device.friendlyName, name)) readProperty(device.description, name);
    if (std::strstr(name, "Silicon Labs CP210x USB to") == nullptr) continue;
    const char* com = std::strstr(name, "(COM");
    if (com == nullptr) continue;
    // Skips the four characters "(COM"; parsing stops at the first non-digit, so "(COM12)" gives
    // 12.
    return LeadingInt(com + 4);
  }
  return 0;
}

bool BridgeNeedsDriver(const std::optional<std::vector<platform::UsbDeviceName>>& devices) {
  if (!devices) return false;
  for (const platform::UsbDeviceName& device : *devices) {
    std::string id = device.hardwareId;
    // toupper is undefined for negative values, hence the unsigned char cast.
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!device.hasDriver && id.find("VID_10C4&PID_EA60") != std::string::npos) return true;
  }
  return false;
}

}  // namespace qor::link
