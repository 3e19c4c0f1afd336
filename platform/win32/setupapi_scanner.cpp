#include "platform/win32/setupapi_scanner.h"

#include <windows.h>
// setupapi.h after windows.h
#include <setupapi.h>

#include <string>

#include "platform/win32/text.h"

namespace platform {

namespace {

// A text property of a device; empty when it has none.
std::string textProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD type = 0, size = 0;
  ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
  if (size < sizeof(wchar_t) || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<PBYTE>(value.data()),
                                           size, nullptr))
    return {};
  value.resize(value.find(L'\0'));  // up to the first terminator (the first string of a list)
  return win32::Utf8FromWide(value);
}

}  // namespace

std::optional<std::vector<UsbDeviceName>> SetupApiScanner::presentUsbDevices() {
  HDEVINFO set =
      ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE);
  if (set == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<UsbDeviceName> devices;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!::SetupDiEnumDeviceInfo(set, index, &device)) break;
    UsbDeviceName name;
    name.friendlyName = textProperty(set, device, SPDRP_FRIENDLYNAME);
    name.description = textProperty(set, device, SPDRP_DEVICEDESC);
    name.hardwareId = textProperty(set, device, SPDRP_HARDWAREID);
    // A device Windows has no driver for has no driver service.
    name.hasDriver = !textProperty(set, device, SPDRP_SERVICE).empty();
    devices.push_back(std::move(name));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return devices;
}

}  // namespace platform
