// The scan over a mocked sysfs and /dev: a CP2102 bridge on ttyUSB0, as
// described in cp2102.umockdev. Run under umockdev-run (see CMakeLists.txt);
// skipped when started on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "link/port_discovery.h"
#include "platform/sysfs_scanner.h"

namespace {

TEST(UmockdevScan, FindsTheCp2102OnCom1) {
  if (!std::getenv("UMOCKDEV_DIR")) GTEST_SKIP() << "needs umockdev-run";

  platform::PortTable ports;
  platform::SysfsScanner scanner(ports);
  const auto found = scanner.scan();
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  const platform::SerialDeviceInfo& bridge = found->front();
  EXPECT_EQ(bridge.tty, "ttyUSB0");
  EXPECT_EQ(bridge.devicePath, "/dev/ttyUSB0");
  EXPECT_EQ(bridge.com, 1);
  EXPECT_TRUE(bridge.bridge);
  EXPECT_EQ(bridge.name.friendlyName, "Silicon Labs CP210x USB to UART Bridge (COM1)");
  EXPECT_EQ(bridge.name.description, "CP2102 USB to UART Bridge Controller");
  EXPECT_EQ(ports.pathFor(bridge.com), "/dev/ttyUSB0");
  EXPECT_TRUE(std::filesystem::exists(bridge.devicePath));

  EXPECT_EQ(link::FindBridgePort(scanner), 1);
}

}  // namespace
