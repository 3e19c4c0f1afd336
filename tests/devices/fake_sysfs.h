// Builds a small sysfs and /dev tree in a temporary folder, laid out as the
// kernel does for USB serial adapters.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

// Owns the folder made by mkdtemp and deletes it when destroyed. sys() and dev() are the two roots
// a test hands to the code it runs, in place of /sys and /dev. Each add method builds the device's
// folders first; linkTty then publishes the tty under class/tty and puts an empty regular file in
// dev().
class FakeSysfs {
 public:
  FakeSysfs() {
    // mkdtemp replaces the six X in place, so the template has to be a writable string.
    std::string templ = (fs::temp_directory_path() / "qor-sysfs-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    fs::create_directories(sys() + "/class/tty");
    fs::create_directories(dev());
    for (const char* bus : {"usb", "usb-serial"})
      for (const char* driver : {"cp210x", "ftdi_sio", "cdc_acm", "pl2303"})
        fs::create_directories(sys() + "/bus/" + bus + "/drivers/" + driver);
  }
  ~FakeSysfs() {
    // The error_code overload reports a failed removal without throwing, which inside a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A copy would delete the same folder while the other object still uses it.
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::string root() const { return root_.string(); }
  std::string sys() const { return root() + "/sys"; }
  std::string dev() const { return root() + "/dev"; }

  // The defaults give a CP2102 with cp210x bound at both levels, so a test sets just the fields it
  // is about. With writeProduct false there is no product file at all, unlike an empty product,
  // which leaves a file holding a bare newline.
  struct Usb {
    std::string product = "CP2102 USB to UART Bridge Controller";
    std::string manufacturer = "Silicon Labs";
    std::string vendorId = "10c4", productId = "ea60";
    std::string interfaceDriver = "cp210x";  // empty: unbound
    std::string portDriver = "cp210x";       // usb-serial only; empty: unbound
    bool writeProduct = true;
  };

  // A usb-serial adapter (ttyUSBn): device / interface / port / tty.
  // Returns the port's folder.
  std::string addUsbSerial(const std::string& tty) { return addUsbSerial(tty, Usb()); }
  std::string addUsbSerial(const std::string& tty, const Usb& usb) {
    const std::string iface = addUsbDevice(usb);
    const std::string port = iface + "/" + tty;
    fs::create_directories(port + "/tty/" + tty);
    bindDriver(port, "usb-serial", usb.portDriver);
    // The target is resolved from the folder the link lies in: three steps up from
    // <port>/tty/ttyUSB6 is the interface, and the last part leads back down to the port.
    linkTty(tty, port + "/tty/" + tty, "../../../" + tty);
    return port;
  }

  // A CDC ACM modem (ttyACMn): the tty hangs directly off the interface.
  void addAcm(const std::string& tty, const std::string& product) {
    Usb usb;
    usb.product = product;
    usb.vendorId = "2341";
    usb.productId = "0043";
    usb.interfaceDriver = "cdc_acm";
    const std::string iface = addUsbDevice(usb);
    fs::create_directories(iface + "/tty/" + tty);
    // Three steps up from here is the USB device, one level above the interface, so the target
    // ends in the interface's own name, as in ../../../1-1:1.0.
    linkTty(tty, iface + "/tty/" + tty, "../../../" + fs::path(iface).filename().string());
  }

  // A tty of the class whose device is not on USB.
  void addPlatformTty(const std::string& tty) {
    const std::string port = sys() + "/devices/platform/serial8250/" + tty;
    fs::create_directories(port + "/tty/" + tty);
    linkTty(tty, port + "/tty/" + tty, "../../../" + tty);
  }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }

 private:
  std::string addUsbDevice(const Usb& usb) {
    // Counting up keeps adapters apart: the first is 1-1 with interface 1-1:1.0, the second 1-2.
    const std::string busPort = "1-" + std::to_string(++devices_);
    const std::string device = sys() + "/devices/pci0000:00/0000:00:14.0/usb1/" + busPort;
    const std::string iface = device + "/" + busPort + ":1.0";
    fs::create_directories(iface);
    write(device + "/idVendor", usb.vendorId + "\n");
    write(device + "/idProduct", usb.productId + "\n");
    write(device + "/manufacturer", usb.manufacturer + "\n");
    if (usb.writeProduct) write(device + "/product", usb.product + "\n");
    bindDriver(iface, "usb", usb.interfaceDriver);
    return iface;
  }

  void bindDriver(const std::string& deviceDir, const std::string& bus, const std::string& driver) {
    if (driver.empty()) return;
    // Relative like the kernel's links, deep enough to reach <sys>.
    fs::create_symlink(fs::relative(sys() + "/bus/" + bus + "/drivers/" + driver, deviceDir),
                       deviceDir + "/driver");
  }

  void linkTty(const std::string& tty, const std::string& ttyDir, const std::string& deviceTarget) {
    fs::create_symlink(deviceTarget, ttyDir + "/device");
    fs::create_symlink(fs::relative(ttyDir, sys() + "/class/tty"), sys() + "/class/tty/" + tty);
    write(dev() + "/" + tty, "");
  }

  fs::path root_;
  int devices_ = 0;
};
