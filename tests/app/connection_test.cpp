// Finding the bridge, opening and releasing its port.
#include "form_fixture.h"

#include <cerrno>

#include "app/core/messages.h"

namespace apptest {
namespace {

// COM7 appears in these tests as entry 7 of the port list and as /dev/ttyUSB6: the device path
// counts from 0, one below the COM number.
const char* kBridge7 = "Silicon Labs CP210x USB to UART Bridge (COM7)";

TEST_F(FormTest, BridgeIsFoundAtFirstTickAndScanningStops) {
  auto& f = create();
  // The keyboard comes first in the list, so the bridge has to be recognised by its name and not
  // by its position.
  scanner.devices = std::vector<platform::UsbDeviceName>{{"USB Input Device", "Keyboard"}, {kBridge7, "CP2102"}};
  // The scan runs on the half-second tick: nothing at 490 ms, the first scan at 500 ms.
  runMs(490);
  EXPECT_EQ(scanner.scans, 0);
  runMs(10);
  EXPECT_EQ(scanner.scans, 1);
  EXPECT_EQ(port.openPath, "/dev/ttyUSB6");
  EXPECT_TRUE(port.isOpen());
  EXPECT_TRUE(f.portOpenFlag());
  EXPECT_EQ(f["ComPortComboBox"].itemIndex, 7);
  EXPECT_EQ(f["ComPortComboBox"].caption, "COM7");
  EXPECT_FALSE(f["AutoComCheckBox"].checked);
  EXPECT_TRUE(f["ComPortComboBox"].enabled);
  // Long enough for four more scans if the search were still on.
  runMs(2000);
  EXPECT_EQ(scanner.scans, 1) << "no further scans once found";
}

TEST_F(FormTest, NoBridgeKeepsScanningEveryHalfSecond) {
  auto& f = create();
  runMs(2000);
  // 2000 ms at one scan every 500 ms.
  EXPECT_EQ(scanner.scans, 4);
  EXPECT_TRUE(f["AutoComCheckBox"].checked);
  EXPECT_EQ(port.starts, 0);
}

// A CP210x bridge without its driver offers no port: the scan names it once
// while it is plugged in (in the interface language), again after it was
// plugged in anew, and the port opens once the driver gives it one.
TEST_F(FormTest, ABridgeWithoutItsDriverIsNamedOnceWhileItIsPluggedIn) {
  auto& f = create();
  const platform::UsbDeviceName driverless{"", "CP2102 USB to UART Bridge Controller", "USB\\VID_10C4&PID_EA60&REV_0100",
                                           false};
  // Has no driver either, but a different vendor id and description, so it must not raise the
  // message about the bridge.
  const platform::UsbDeviceName otherDriverless{"", "USB Serial", "USB\\VID_0403&PID_6001", false};
  scanner.devices = std::vector<platform::UsbDeviceName>{otherDriverless};
  runMs(1000);
  EXPECT_TRUE(dialogs.messages.empty());
  scanner.devices = std::vector<platform::UsbDeviceName>{otherDriverless, driverless};
  // Four scans see the driverless bridge, yet only one message may appear.
  runMs(2000);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], app::BridgeNeedsDriverMessage(app::Chinese));
  scanner.devices = std::vector<platform::UsbDeviceName>{};
  // One scan has to run with the bridge absent; that is what makes the next sighting count as a
  // new plugging in.
  runMs(500);
  // Switched between the two messages, so the second shows that the text follows the language in
  // force when it is raised.
  f.LanguageComboBoxChange(1);
  scanner.devices = std::vector<platform::UsbDeviceName>{driverless};
  runMs(500);
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1], app::BridgeNeedsDriverMessage(app::English));
  scanner.devices = std::vector<platform::UsbDeviceName>{{kBridge7, "CP2102", "USB\\VID_10C4&PID_EA60&REV_0100", true}};
  runMs(500);
  EXPECT_EQ(port.openPath, "/dev/ttyUSB6");
  // Still the two earlier messages: gaining a port is not announced.
  EXPECT_EQ(dialogs.messages.size(), 2u);
}

TEST_F(FormTest, PortThatCannotOpenStrandsTheProgramWithAMessage) {
  auto& f = create();
  scanner.devices = std::vector<platform::UsbDeviceName>{{kBridge7, ""}};
  port.failNextStart = true;
  port.failMessage = "Permission denied: join the group dialout";
  runMs(500);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], "Permission denied: join the group dialout");
  // After the failed open the list falls back to entry 0 and the automatic search is off, so the
  // program does not retry by itself.
  EXPECT_EQ(f["ComPortComboBox"].itemIndex, 0);
  EXPECT_FALSE(f.portOpenFlag());
  EXPECT_FALSE(f["AutoComCheckBox"].checked);
  // The tick goes on with its later steps: the next tick still runs.
  runMs(500);
  // The count stays at 1 because the search was switched off by the failure.
  EXPECT_EQ(scanner.scans, 1);
}

TEST_F(FormTest, PortFailuresAreToldInTheInterfaceLanguage) {
  auto& f = create();
  f.SetAutoConn(false);
  port.failure = {EACCES, "Permission denied", "dialout"};
  for (uint8_t lang : {app::Chinese, app::English}) {
    if (lang == app::English) f.LanguageComboBoxChange(1);
    dialogs.messages.clear();
    // Set anew in each pass, since every pass needs its own failed start.
    port.failNextStart = true;
    // Entry 3 stands for /dev/ttyUSB2, the path expected in the message.
    EXPECT_FALSE(f.OpenPortByIndex(3));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0], app::SerialOpenMessage("/dev/ttyUSB2", port.failure, lang));
  }
}

TEST_F(FormTest, BridgeAboveCom50IsNeverOpened) {
  auto& f = create();
  scanner.devices = std::vector<platform::UsbDeviceName>{{"Silicon Labs CP210x USB to UART Bridge (COM51)", ""}};
  runMs(500);
  // The bridge is found, which ends the search, but its number is over the limit, so no start is
  // attempted and the list stays at entry 0.
  EXPECT_EQ(port.starts, 0);
  EXPECT_EQ(f["ComPortComboBox"].itemIndex, 0);
  EXPECT_FALSE(f["AutoComCheckBox"].checked);
}

TEST_F(FormTest, ReleaseClosesThePortAndKeepsReceivedBytes) {
  auto& f = create();
  scanner.devices = std::vector<platform::UsbDeviceName>{{kBridge7, ""}};
  runMs(500);
  // No time passes between these bytes and the release, so they are still unread when the port
  // closes; the 20 ms run further down is what drains them.
  gaugeSends(" 35METER\r\n");
  f.SetRelease(true);
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(f.portOpenFlag());
  EXPECT_FALSE(f["ComStopBox"].checked) << "the box unticks itself";
  EXPECT_EQ(f["ComPortComboBox"].itemIndex, 0);
  EXPECT_FALSE(f["AutoComCheckBox"].checked) << "release does not search again";
  runMs(20);
  EXPECT_EQ(f.meterRangeBar(), 35) << "bytes already in the ring are still drained";
}

TEST_F(FormTest, UnpluggedBridgeIsReleasedAndFoundAgain) {
  auto& f = create();
  scanner.devices = std::vector<platform::UsbDeviceName>{{kBridge7, ""}};
  runMs(500);
  ASSERT_TRUE(port.isOpen());
  gaugeSends(" 10METER\r\n");
  // The port is stopped and the device list emptied before PortGone, so the search it restarts
  // finds nothing at first.
  port.stop();
  scanner.devices = std::vector<platform::UsbDeviceName>{};
  f.PortGone();
  EXPECT_FALSE(f.portOpenFlag());
  // Unlike a release by the user, a lost port turns the automatic search back on.
  EXPECT_TRUE(f["AutoComCheckBox"].checked);
  runMs(20);
  EXPECT_EQ(f.meterRangeBar(), 10) << "nothing already received is lost";
  // Two scans without a bridge must leave the port closed.
  runMs(1000);
  EXPECT_FALSE(port.isOpen());
  scanner.devices = std::vector<platform::UsbDeviceName>{{kBridge7, ""}};
  runMs(500);
  EXPECT_TRUE(port.isOpen());
  EXPECT_TRUE(f.portOpenFlag());
  EXPECT_FALSE(f["AutoComCheckBox"].checked);
}

TEST_F(FormTest, ThePortsFaultsAreShownOnBothPagesInTheInterfaceLanguage) {
  auto& f = create();
  // Checks both labels at once: the same text on each page, and a label is visible only while it
  // has text.
  const auto shown = [&](const std::string& text) {
    for (const char* name : {"PortStatus", "PortStatusMain"}) {
      EXPECT_EQ(f[name].caption, text) << name;
      EXPECT_EQ(f[name].visible, !text.empty()) << name;
    }
  };
  scanner.devices = std::vector<platform::UsbDeviceName>{{kBridge7, ""}};
  runMs(500);
  ASSERT_TRUE(port.isOpen());
  shown("");

  // Errors of the line: counted by the port, shown at the next half second.
  port.errors.overrun = 3;
  port.errors.framing = 1;
  // The counters are picked up by the half-second tick, so the labels change only after it has
  // run.
  runMs(500);
  shown("線路錯誤（非拔除）：3 次溢位、1 次訊框錯誤");
  f.LanguageComboBoxChange(1);  // English
  // No time has passed since the language change, so the handler itself must rewrite the status.
  shown("Line errors (not an unplug): 3 overrun, 1 framing");

  // An unplug keeps the port's reason with its code until a port is open again.
  port.fault = "ReadFile: The device is not ready. (error 21)";
  port.stop();
  scanner.devices = std::vector<platform::UsbDeviceName>{};
  f.PortGone();
  // The reason for the loss and the line errors are shown together, the reason first, each on its
  // own line.
  shown("Port lost: ReadFile: The device is not ready. (error 21)\nLine errors (not an unplug): 3 overrun, 1 framing");
  f.LanguageComboBoxChange(0);
  shown("連接埠已中斷：ReadFile: The device is not ready. (error 21)\n線路錯誤（非拔除）：3 次溢位、1 次訊框錯誤");
  runMs(1000);
  EXPECT_TRUE(f["PortStatus"].visible) << "still said while the bridge is away";

  // The counters are zeroed as well, so that an empty status after reopening covers both the loss
  // and the line errors.
  port.errors = {};
  scanner.devices = std::vector<platform::UsbDeviceName>{{kBridge7, ""}};
  runMs(500);
  ASSERT_TRUE(port.isOpen());
  shown("");
}

TEST_F(FormTest, AnyBaudRateRestartsThePort) {
  auto& f = create();
  scanner.devices = std::vector<platform::UsbDeviceName>{{kBridge7, ""}};
  runMs(500);
  // Taken after the automatic open, so the check below counts only the restart caused by the new
  // rate.
  const int starts = port.starts;
  f["BaudrateComboBox"].itemIndex = 9;
  f.BaudrateComboBoxChange();
  EXPECT_EQ(port.starts, starts + 1);
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(port.openPath, "/dev/ttyUSB6");
}

TEST_F(FormTest, TickingAutoConnSearchesAgain) {
  auto& f = create();
  scanner.devices = std::vector<platform::UsbDeviceName>{{kBridge7, ""}};
  runMs(500);
  f.SetAutoConn(true);
  // The port list is locked while the search is on, and its entry is reset although the old port
  // is still open.
  EXPECT_FALSE(f["ComPortComboBox"].enabled);
  EXPECT_EQ(f["ComPortComboBox"].itemIndex, 0);
  EXPECT_TRUE(port.isOpen()) << "stays open until the next scan reopens it";
  // The next scan finds the same bridge and selects entry 7 again.
  runMs(500);
  EXPECT_EQ(f["ComPortComboBox"].itemIndex, 7);
  EXPECT_TRUE(port.isOpen());
}

}  // namespace
}  // namespace apptest
