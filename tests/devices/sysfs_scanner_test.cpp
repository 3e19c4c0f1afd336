/*
 * Runs SysfsScanner over a FakeSysfs tree and checks what it lists, in which order, and which COM
 * number link::FindBridgePort then picks. A test adds devices to the tree, scans, and may change
 * the tree and scan again, since each scan reflects the files as they are at that moment. The
 * shared PortTable links the two sides: it turns a COM number back into a device path and holds
 * extra ports named by hand.
 */
#include "platform/sysfs_scanner.h"

#include <gtest/gtest.h>

#include "fake_sysfs.h"
#include "link/port_discovery.h"

namespace {

using platform::SerialDeviceInfo;

// The order of the members matters: ports and scanner are built from the tree's paths, so the tree
// must come first. It is also destroyed last. Each test gets a new fixture and so an empty tree.
class SysfsScan : public ::testing::Test {
 protected:
  FakeSysfs tree;
  platform::PortTable ports{tree.dev()};
  platform::SysfsScanner scanner{ports, tree.sys(), tree.dev()};

  std::vector<SerialDeviceInfo> scan() {
    auto found = scanner.scan();
    // A missing result is recorded as a failure, and the test goes on with an empty list instead
    // of reading an empty optional.
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::vector<SerialDeviceInfo>{});
  }
  std::vector<std::string> ttys() {
    std::vector<std::string> names;
    for (const auto& d : scan()) names.push_back(d.tty.empty() ? d.devicePath : d.tty);
    return names;
  }
};

// COM numbers start at 1 and ttyUSB numbers at 0, so ttyUSB6 becomes COM7. The friendly name is
// made up for the bridge from that number, while the description is the product string from the
// tree.
TEST_F(SysfsScan, BridgeOnTtyUsb6IsCom7) {
  tree.addUsbSerial("ttyUSB6");
  const auto found = scan();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].tty, "ttyUSB6");
  EXPECT_EQ(found[0].devicePath, tree.dev() + "/ttyUSB6");
  EXPECT_EQ(found[0].com, 7);
  EXPECT_TRUE(found[0].bridge);
  EXPECT_EQ(found[0].name.friendlyName, "Silicon Labs CP210x USB to UART Bridge (COM7)");
  EXPECT_EQ(found[0].name.description, "CP2102 USB to UART Bridge Controller");
  EXPECT_EQ(ports.pathFor(found[0].com), found[0].devicePath);
  EXPECT_EQ(link::FindBridgePort(scanner), 7);
}

// Three devices go in and two come out: ttyS0 is dropped because it is not on USB. Adapters that
// are not bridges keep com 0 and an empty friendly name.
TEST_F(SysfsScan, OtherAdaptersAreListedByProductButNotMatched) {
  FakeSysfs::Usb ftdi;
  ftdi.product = "FT232R USB UART";
  ftdi.interfaceDriver = ftdi.portDriver = "ftdi_sio";
  tree.addUsbSerial("ttyUSB0", ftdi);
  tree.addAcm("ttyACM0", "Arduino Uno");
  tree.addPlatformTty("ttyS0");

  const auto found = scan();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].tty, "ttyACM0");
  EXPECT_EQ(found[0].name.friendlyName, "");
  EXPECT_EQ(found[0].name.description, "Arduino Uno");
  EXPECT_EQ(found[1].tty, "ttyUSB0");
  EXPECT_FALSE(found[1].bridge);
  EXPECT_EQ(found[1].com, 0);
  EXPECT_EQ(found[1].name.friendlyName, "");
  EXPECT_EQ(found[1].name.description, "FT232R USB UART");
  EXPECT_EQ(link::FindBridgePort(scanner), 0);
}

// Numbers in tty names are compared by value; plain text order would put ttyUSB10 before ttyUSB2.
// ttyUSB1 sorts earlier but has another driver, so the first bridge is ttyUSB2, which is COM3.
TEST_F(SysfsScan, NaturalOrderAndFirstBridgeWins) {
  for (const char* tty : {"ttyUSB10", "ttyUSB2", "ttyUSB1"}) {
    FakeSysfs::Usb usb;
    if (std::string(tty) == "ttyUSB1") usb.interfaceDriver = usb.portDriver = "pl2303";
    tree.addUsbSerial(tty, usb);
  }
  tree.addAcm("ttyACM3", "Modem");
  EXPECT_EQ(ttys(), (std::vector<std::string>{"ttyACM3", "ttyUSB1", "ttyUSB2", "ttyUSB10"}));
  EXPECT_EQ(link::FindBridgePort(scanner), 3);  // ttyUSB2, not ttyUSB10
}

TEST_F(SysfsScan, BridgeAboveCom50IsStillFound) {
  tree.addUsbSerial("ttyUSB50");
  EXPECT_EQ(link::FindBridgePort(scanner), 51);
}

// The rule reads the description when there is no friendly name, so a USB
// product string can match too; one too long for the name buffer cannot.
TEST_F(SysfsScan, DescriptionsAreJudgedByTheSameRule) {
  // This text has 70 characters, over the limit of 62, so it is passed over. The next one fits and
  // gives 9, read from its text and not derived from ttyACM1. The real bridge on ttyUSB0 would
  // give 1 but sorts after both.
  tree.addAcm("ttyACM0", "Silicon Labs CP210x USB to UART Bridge (COM9) with a long tail of text");
  tree.addAcm("ttyACM1", "Silicon Labs CP210x USB to UART Bridge (COM9)");
  tree.addUsbSerial("ttyUSB0");
  EXPECT_EQ(link::FindBridgePort(scanner), 9);
}

// ttyACM0 sorts first and its "(COMx)" reads as 0, which ends the search before the bridge on
// ttyUSB0 is reached, although the scan lists both.
TEST_F(SysfsScan, ComWithoutDigitsEndsTheScanWithZero) {
  tree.addAcm("ttyACM0", "Silicon Labs CP210x USB to UART (COMx)");
  tree.addUsbSerial("ttyUSB0");
  EXPECT_EQ(scan().size(), 2u);
  EXPECT_EQ(link::FindBridgePort(scanner), 0);
}

TEST_F(SysfsScan, InterfaceDriverAloneMarksABridge) {
  FakeSysfs::Usb usb;
  // An empty name makes bindDriver create no link on the port, so cp210x can be found only on the
  // interface above it.
  usb.portDriver = "";  // port not (yet) bound
  tree.addUsbSerial("ttyUSB4", usb);
  EXPECT_EQ(link::FindBridgePort(scanner), 5);
}

TEST_F(SysfsScan, ToleratesDanglingLinksAndMissingFiles) {
  FakeSysfs::Usb noProduct;
  noProduct.writeProduct = false;
  tree.addUsbSerial("ttyUSB0", noProduct);
  // A driver link whose target has gone still names its driver.
  fs::remove_all(tree.sys() + "/bus/usb-serial/drivers/cp210x");
  // Both driver links of ttyUSB0 now dangle, yet it must still count as a bridge, so the name has
  // to come from the link itself and not from a resolved target.
  fs::remove_all(tree.sys() + "/bus/usb/drivers/cp210x");
  // A tty whose device link leads nowhere, and one without a device at all.
  fs::create_directories(tree.sys() + "/devices/virtual/tty/ttyUSB7");
  // Resolves to devices/virtual/nowhere, which does not exist.
  fs::create_symlink("../../nowhere", tree.sys() + "/devices/virtual/tty/ttyUSB7/device");
  fs::create_symlink("../../devices/virtual/tty/ttyUSB7", tree.sys() + "/class/tty/ttyUSB7");
  fs::create_directories(tree.sys() + "/class/tty/ttyACM9");

  const auto found = scan();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].tty, "ttyUSB0");
  EXPECT_EQ(found[0].com, 1);
  EXPECT_EQ(found[0].name.description, "");
  EXPECT_EQ(link::FindBridgePort(scanner), 1);
}

TEST_F(SysfsScan, NoTtyClassMeansNoDeviceSet) {
  // Without the folder there is nothing to list, which is reported as no value; an existing folder
  // without USB ttys is not this case.
  fs::remove_all(tree.sys() + "/class");
  EXPECT_FALSE(scanner.presentUsbDevices().has_value());
  EXPECT_EQ(link::FindBridgePort(scanner), 0);
}

TEST_F(SysfsScan, ExtraPortCountsWhileItsPathExists) {
  const std::string extra = tree.root() + "/pts-gauge";
  // Registered before its path exists: the scanner looks for the path at each scan, so the port
  // appears and vanishes with the file. An empty regular file is enough.
  ports.addExtra(12, extra);
  tree.addUsbSerial("ttyUSB0");
  EXPECT_EQ(link::FindBridgePort(scanner), 1);  // path absent: only the real bridge

  FakeSysfs::write(extra, "");
  const auto found = scan();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].devicePath, extra);
  EXPECT_EQ(found[0].com, 12);
  EXPECT_TRUE(found[0].bridge);
  EXPECT_EQ(found[0].name.friendlyName, "Silicon Labs CP210x USB to UART Bridge (COM12)");
  EXPECT_EQ(link::FindBridgePort(scanner), 12);  // a named port comes first
  EXPECT_EQ(ports.pathFor(12), extra);

  fs::remove(extra);
  EXPECT_EQ(link::FindBridgePort(scanner), 1);
}

// ttyACM0 is added second but comes first, the same order as in scan().
TEST_F(SysfsScan, PresentUsbDevicesCarriesTheNamesInOrder) {
  tree.addUsbSerial("ttyUSB1");
  tree.addAcm("ttyACM0", "Modem");
  auto names = scanner.presentUsbDevices();
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0].description, "Modem");
  EXPECT_EQ((*names)[1].friendlyName, "Silicon Labs CP210x USB to UART Bridge (COM2)");
}

}  // namespace
