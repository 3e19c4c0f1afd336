// Finding the COM number of the CP210x bridge among the present USB devices.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace qor::link {

// Size of the buffer a device name is read into, terminating NUL included.
inline constexpr std::size_t kDeviceNameBufferSize = 63;

// The integer the text begins with: optional blanks, an optional sign, then
// decimal digits; 0 when there are no digits. Saturates at the int range.
int LeadingInt(const char* text);

// Scans the present USB devices in order. Each device's friendly name is used,
// or its description when it has no friendly name that fits the name buffer; a
// name that does not fit is not read at all. The first name containing both
// "Silicon Labs CP210x USB to" and "(COM" ends the scan with the number after
// "(COM", also when that number is 0. Returns 0 when nothing matches or the
// device set cannot be had.
int FindBridgePort(platform::DeviceScanner& scanner);
// The same over a scan's result.
int FindBridgePort(const std::optional<std::vector<platform::UsbDeviceName>>& devices);

// A CP210x bridge (USB VID_10C4&PID_EA60) is plugged in but the system has no
// driver for it, so it offers no port: what to tell a user who waits for it.
bool BridgeNeedsDriver(const std::optional<std::vector<platform::UsbDeviceName>>& devices);

}  // namespace qor::link

// POSIX declares a function link() at global scope, so the library lives in
// qor::link and is named link:: through this using-directive.
using namespace qor;
