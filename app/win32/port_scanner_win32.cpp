#include "app/win32/port_scanner_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "app/core/app_options.h"
#include "platform/win32/serial_port_win32_window.h"
#include "platform/win32/text.h"

namespace app {

std::string BridgeName(int com) { return "Silicon Labs CP210x USB to UART Bridge (COM" + std::to_string(com) + ")"; }

ExtraPortScanner::ExtraPortScanner(platform::DeviceScanner& system, std::vector<Extra> extras)
    : exists(&ExtraPortScanner::PortExists), system_(system), extras_(std::move(extras)) {}

bool ExtraPortScanner::PortExists(const std::string& path) {
  if (const int n = platform::ComNumber(path); n > 0) {
    // Windows names its COM ports as DOS devices. Wine does not for a port
    // mapped in its prefix: there, asking for the device's attributes tells
    // a missing port (not found) from a present one (which has none to give).
    wchar_t target[1024];
    const std::wstring name = L"COM" + std::to_wstring(n);
    if (QueryDosDeviceW(name.c_str(), target, 1024) != 0) return true;
    const std::wstring device = L"\\\\.\\" + name;
    if (GetFileAttributesW(device.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_BAD_DEV_TYPE &&
           error != ERROR_BAD_NETPATH;
  }
  return GetFileAttributesW(platform::win32::WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::vector<platform::UsbDeviceName>> ExtraPortScanner::presentUsbDevices() {
  std::vector<platform::UsbDeviceName> names;
  for (const Extra& e : extras_) {
    if (exists && exists(e.path)) names.push_back({BridgeName(e.com), "CP2102 USB to UART Bridge Controller"});
  }
  auto found = system_.presentUsbDevices();
  if (!found) {
    if (names.empty()) return std::nullopt;
    return names;
  }
  names.insert(names.end(), found->begin(), found->end());
  return names;
}

std::vector<ExtraPortScanner::Extra> ExtraPorts(const std::vector<std::string>& ports) {
  std::vector<ExtraPortScanner::Extra> extras;
  std::size_t other = 0;
  for (const std::string& p : ports) {
    const int n = platform::ComNumber(p);
    // The COM list holds COM1 to COM50; a port past it takes a number of its own.
    extras.push_back({n >= 1 && n <= 50 ? n : ExtraPortCom(other++), p});
  }
  return extras;
}

}  // namespace app
