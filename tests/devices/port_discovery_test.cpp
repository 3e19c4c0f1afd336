/*
 * Checks how link::FindBridgePort picks a COM number from a list of device names. A fake scanner
 * supplies the names, so no hardware or sysfs is involved. One table covers which text is judged,
 * how the number after "(COM" is read and when the scan stops; a separate test covers a scanner
 * that has no device set to offer.
 */
#include "link/port_discovery.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using platform::UsbDeviceName;

// Pads text at the front to exactly `size` characters.
std::string sized(const std::string& text, std::size_t size) {
  // size must be at least text.size(): the subtraction is unsigned and would wrap to a huge count.
  return std::string(size - text.size(), '-') + text;
}

// 45 characters long, so sized(kCom7, 62) puts 17 dashes in front and sized(kCom7, 63) puts 18.
const std::string kCom7 = "Silicon Labs CP210x USB to UART Bridge (COM7)";
const std::string kCom3 = "Silicon Labs CP210x USB to UART Bridge (COM3)";

// Each device is written as friendly name, then description. An expected 0 means that no usable
// port was found.
struct Case {
  const char* what;
  std::vector<UsbDeviceName> devices;
  int expected;
};

// The friendly name is judged if it is not empty and has at most 62 characters, otherwise the
// description under the same limit. A text with the maker's wording but no "(COM" is passed over;
// once "(COM" is there, its number is the answer even when it is 0, and later devices are not
// looked at. Numbers outside int are clamped: 2147483648 gives INT_MAX.
TEST(FindBridgePort, MatchingRule) {
  const Case cases[] = {
      {"bridge by friendly name", {{"USB Root Hub", "Hub"}, {kCom7, "CP2102"}}, 7},
      {"nothing matches", {{"", "USB Root Hub"}, {"FT232R (COM4)", "FT232R"}}, 0},
      {"no devices", {}, 0},
      {"letter case as written", {{"silicon labs CP210x USB to UART Bridge (COM7)", ""}}, 0},
      {"needs the maker's text", {{"CP210x USB to UART Bridge (COM7)", ""}}, 0},
      {"no (COM: skipped, scan goes on",
       {{"Silicon Labs CP210x USB to UART Bridge", ""}, {kCom3, ""}}, 3},
      {"(COM without digits ends the scan", {{"Silicon Labs CP210x USB to UART (COM)", ""}, {kCom3, ""}}, 0},
      {"COM0 ends the scan too", {{"Silicon Labs CP210x USB to UART (COM0)", ""}, {kCom3, ""}}, 0},
      {"two bridges: first wins", {{kCom7, ""}, {kCom3, ""}}, 7},
      {"COM51 is reported", {{"Silicon Labs CP210x USB to UART Bridge (COM51)", ""}}, 51},
      {"blanks before the number", {{"Silicon Labs CP210x USB to UART (COM \t12)", ""}}, 12},
      {"plus sign", {{"Silicon Labs CP210x USB to UART (COM+4)", ""}}, 4},
      {"minus sign", {{"Silicon Labs CP210x USB to UART (COM-2)", ""}}, -2},
      {"leading zeros", {{"Silicon Labs CP210x USB to UART (COM007)", ""}}, 7},
      {"digits stop at the first other char", {{"Silicon Labs CP210x USB to UART (COM1x2)", ""}}, 1},
      {"huge number saturates", {{"Silicon Labs CP210x USB to (COM99999999999999999999999999)", ""}}, INT_MAX},
      {"huge negative saturates", {{"Silicon Labs CP210x USB to (COM-99999999999999999999999999)", ""}}, INT_MIN},
      {"just past int", {{"Silicon Labs CP210x USB to (COM2147483648)", ""}}, INT_MAX},
      {"int limit", {{"Silicon Labs CP210x USB to (COM-2147483648)", ""}}, INT_MIN},
      {"(COM before the maker's text", {{"(COM8) Silicon Labs CP210x USB to UART", ""}}, 8},
      {"first (COM counts", {{"Silicon Labs CP210x USB to (COMx) (COM5)", ""}}, 0},
      {"description when no friendly name", {{"", kCom3}}, 3},
      {"friendly name that fits hides the description", {{"Generic Serial", kCom3}}, 0},
      {"62 characters fit", {{sized(kCom7, 62), kCom3}}, 7},
      {"63 characters do not: description judged", {{sized(kCom7, 63), kCom3}}, 3},
      {"long description is not read either", {{sized(kCom7, 63), sized(kCom3, 63)}, {kCom7, ""}}, 7},
      {"62-character description fits", {{sized(kCom7, 200), sized(kCom3, 62)}}, 3},
      {"text after a NUL is not seen",
       {{std::string("Silicon Labs CP210x USB to\0(COM6)", 33), ""}, {kCom3, ""}}, 3},
  };
  for (const Case& c : cases) {
    // A new scanner for each case starts the scans count at zero, so the check below proves that
    // one lookup scans exactly once.
    platform::FakeDeviceScanner scanner;
    scanner.devices = c.devices;
    EXPECT_EQ(link::FindBridgePort(scanner), c.expected) << c.what;
    EXPECT_EQ(scanner.scans, 1) << c.what;
  }
}

TEST(FindBridgePort, NoDeviceSetGivesZero) {
  platform::FakeDeviceScanner scanner;
  // nullopt means the device set could not be had, which differs from the empty list in the table;
  // both give 0.
  scanner.devices = std::nullopt;
  EXPECT_EQ(link::FindBridgePort(scanner), 0);
}

}  // namespace
