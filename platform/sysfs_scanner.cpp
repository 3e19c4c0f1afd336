/*
 * Builds the list of present serial devices from directory entries, links and attribute files
 * under sysRoot_. scan() collects and sorts the tty names, lists the extra ports whose path
 * exists, then follows each tty's device link up to its USB device for the driver and the product
 * string. presentUsbDevices() runs the same scan and keeps just the names. No result is kept
 * between calls, so each call reads the tree afresh, and the port table is held by reference and
 * consulted during the scan.
 */
#include "platform/sysfs_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace platform {

namespace {

constexpr const char* kBridgeDriver = "cp210x";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "ttyUSB12" -> {"ttyUSB", "12"}; the number part is empty when there is none.
std::pair<std::string, std::string> splitNumber(const std::string& name) {
  std::size_t i = name.size();
  while (i > 0 && isDigit(name[i - 1])) --i;
  return {name.substr(0, i), name.substr(i)};
}

// Natural order: ttyACM before ttyUSB, then by the number's value (of any length).
bool naturalLess(const std::string& a, const std::string& b) {
  // The numbers are compared as text, so a long one cannot overflow: leading zeros go, then the
  // shorter string is the smaller value, and equal lengths compare digit by digit. For ttyUSB2 and
  // ttyUSB10 the lengths are 1 and 2, so ttyUSB2 comes first.
  auto [pa, na] = splitNumber(a);
  auto [pb, nb] = splitNumber(b);
  if (pa != pb) return pa < pb;
  auto strip = [](const std::string& digits) {
    std::size_t z = digits.find_first_not_of('0');
    return z == std::string::npos ? std::string() : digits.substr(z);
  };
  const std::string va = strip(na), vb = strip(nb);
  if (va.size() != vb.size()) return va.size() < vb.size();
  if (va != vb) return va < vb;
  // Equal values such as ttyUSB1 and ttyUSB01 still need a fixed order, so the whole names decide.
  return a < b;
}

bool isSerialTtyName(const std::string& name) {
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    const std::string p = prefix;
    // The strict size test rejects a bare prefix, for which all_of over no characters would be
    // true.
    if (name.size() > p.size() && name.compare(0, p.size(), p) == 0 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(p.size()), name.end(), isDigit))
      return true;
  }
  return false;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> resolve(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A sysfs attribute without its trailing line break; empty when unreadable.
std::string readAttribute(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > 4096) break;  // attributes are short; do not read a runaway file
  }
  ::close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Name of the driver a sysfs device directory is bound to; empty when unbound.
std::string driverOf(const std::string& deviceDir) {
  const std::string link = deviceDir + "/driver";
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string target(buf, static_cast<std::size_t>(n));
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    return baseName(target);
  }
  if (auto real = resolve(link)) return baseName(*real);
  return {};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::string BridgeFriendlyName(int com) {
  return "Silicon Labs CP210x USB to UART Bridge (COM" + std::to_string(com) + ")";
}

SysfsScanner::SysfsScanner(const PortTable& ports, std::string sysRoot, std::string devRoot)
    : ports_(ports), sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

std::optional<std::vector<SerialDeviceInfo>> SysfsScanner::scan() const {
  const std::string classDir = sysRoot_ + "/class/tty";
  std::unique_ptr<DIR, DirCloser> dir(::opendir(classDir.c_str()));
  // An unopenable directory gives nullopt, while one without matching ttys can give an empty list,
  // so a caller can tell the two apart.
  if (!dir) return std::nullopt;

  std::vector<std::string> ttys;
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (isSerialTtyName(name)) ttys.push_back(std::move(name));
  }
  dir.reset();
  std::sort(ttys.begin(), ttys.end(), naturalLess);

  std::vector<SerialDeviceInfo> found;
  for (const auto& [com, path] : ports_.extras()) {
    if (!exists(path)) continue;
    SerialDeviceInfo info;
    info.devicePath = path;
    info.com = com;
    info.bridge = true;
    info.name.friendlyName = BridgeFriendlyName(com);
    info.name.description = "Serial port " + path;
    found.push_back(std::move(info));
  }

  for (const std::string& tty : ttys) {
    // The tty's parent device: the usb-serial port (ttyUSB) or the USB
    // interface (ttyACM). A tty without one is no USB device.
    auto port = resolve(classDir + "/" + tty + "/device");
    if (!port) continue;

    // Walk up to the USB device, the first directory carrying idVendor.
    std::string usbDevice;
    std::string dirPath = *port;
    // At most four directories are tested, the port itself and three parents. With a port at
    // .../1-2/1-2:1.0/ttyUSB0 the third one tested, 1-2, carries idVendor.
    for (int level = 0; level < 4 && dirPath != "/"; ++level) {
      if (exists(dirPath + "/idVendor")) {
        usbDevice = dirPath;
        break;
      }
      dirPath = parentOf(dirPath);
    }
    if (usbDevice.empty()) continue;

    SerialDeviceInfo info;
    info.tty = tty;
    info.devicePath = devRoot_ + "/" + tty;
    // The driver may be bound to the port or to the directory above it. When the port already is
    // the USB device its parent is not asked, since that lies outside the device.
    const bool cp210x = driverOf(*port) == kBridgeDriver ||
                        (*port != usbDevice && driverOf(parentOf(*port)) == kBridgeDriver);
    const int com = ports_.comForTty(tty);
    // Both conditions are needed: a cp210x tty without a positive COM number is still listed, but
    // with com 0, bridge false and friendlyName left at its default.
    if (cp210x && com > 0) {
      info.com = com;
      info.bridge = true;
      info.name.friendlyName = BridgeFriendlyName(com);
    }
    info.name.description = readAttribute(usbDevice + "/product");
    found.push_back(std::move(info));
  }
  return found;
}

std::optional<std::vector<UsbDeviceName>> SysfsScanner::presentUsbDevices() {
  auto devices = scan();
  if (!devices) return std::nullopt;
  std::vector<UsbDeviceName> names;
  names.reserve(devices->size());
  for (auto& d : *devices) names.push_back(std::move(d.name));
  return names;
}

}  // namespace platform
