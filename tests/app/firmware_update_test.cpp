// The firmware update started from the window, with the simulated boot
// loader answering on the other end of the port.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/core/messages.h"
#include "firmware/firmware_image.h"
#include "form_fixture.h"
#include "tools/simulator/target_model.h"

namespace apptest {
namespace {

// Intel HEX text for data at 0x08004000 with the firmware header's signatures.
std::string FirmwareHex(std::size_t size) {
  std::vector<uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  std::memcpy(data.data(), firmware::kSignature1, 16);
  std::memcpy(data.data() + 48, firmware::kSignature2, 16);
  auto record = [](uint16_t addr, uint8_t type, const uint8_t* bytes, std::size_t n) {
    char buf[16];
    std::string line = ":";
    unsigned sum = static_cast<unsigned>(n) + (addr >> 8) + (addr & 0xFF) + type;
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(n), addr, type);
    line += buf;
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
      line += buf;
      sum += bytes[i];
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buf + "\r\n";
  };
  const uint8_t upper[2] = {0x08, 0x00};
  std::string hex = record(0, 4, upper, 2);
  for (std::size_t off = 0; off < size; off += 16) hex += record(static_cast<uint16_t>(0x4000 + off), 0, &data[off], 16);
  return hex + record(0, 1, nullptr, 0);
}

class FirmwareUpdateTest : public FormTest {
 protected:
  void SetUp() override {
    create();
    scanner.devices = std::vector<platform::UsbDeviceName>{{"Silicon Labs CP210x USB to UART Bridge (COM2)", ""}};
    runMs(500);
    ASSERT_TRUE(form->portOpenFlag());
    // Every byte the window writes reaches the boot loader; its answers come back.
    events.step = [this](int ms) {
      if (!port.written.empty()) {
        const auto reply = target.receive(port.written, clock.millis());
        port.written.clear();
        if (!reply.empty()) port.receive(reply);
      }
      runMs(ms > 0 ? ms : 1);
    };
  }
  sim::TargetModel target{[] {
    sim::TargetOptions o;
    o.startInIspMode = true;
    return o;
  }()};
};

TEST_F(FirmwareUpdateTest, UpdateWritesTheImageAndStartsTheApplication) {
  auto& f = *form;
  WriteFile("fw.hex", FirmwareHex(4096));
  f["FwFileNameEdit"].caption = "fw.hex";
  f.Button14Click();
  // Let the last run command arrive.
  events.step(10);
  EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
  EXPECT_EQ(target.runCommands(), 2);
  const auto& image = f.image();
  for (uint32_t off = 0; off < 4096; ++off) {
    ASSERT_EQ(target.flash()[off], image.at(0x4000 + off)) << "offset " << off;
  }
  const auto& memo = f.memo3().lines();
  EXPECT_NE(std::find(memo.begin(), memo.end(), "In ISP Mode!!"), memo.end());
  EXPECT_EQ(memo.back(), "更新完成,執行APP");
}

TEST_F(FirmwareUpdateTest, BlocksLeftUnverifiedAreReportedInTheInterfaceLanguage) {
  // One worn cell in the third block: its writes never verify.
  target = sim::TargetModel([] {
    sim::TargetOptions o;
    o.startInIspMode = true;
    o.stuckOffsets = {0x105};
    return o;
  }());
  auto& f = *form;
  WriteFile("fw.hex", FirmwareHex(1024));
  f["FwFileNameEdit"].caption = "fw.hex";
  for (uint8_t lang : {app::Chinese, app::English}) {
    if (lang == app::English) f.LanguageComboBoxChange(1);
    dialogs.messages.clear();
    f.Button14Click();
    events.step(10);
    // The memo still ends like a finished update; the message says otherwise.
    EXPECT_EQ(f.memo3().lines().back(), "更新完成,執行APP");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0], app::BlocksGivenUpMessage(1, lang));
  }
  EXPECT_NE(app::BlocksGivenUpMessage(1, app::Chinese), app::BlocksGivenUpMessage(1, app::English));
}

TEST_F(FirmwareUpdateTest, BadFileSendsNothing) {
  auto& f = *form;
  WriteFile("bad.hex", ":0400000A0000\r\n");
  f["FwFileNameEdit"].caption = "bad.hex";
  f.Button14Click();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], "Load Hex Error !!");
  EXPECT_TRUE(port.writes.empty());
}

TEST_F(FirmwareUpdateTest, SendToPortFollowsTheServiceControls) {
  auto& f = *form;
  f.Button11Click();
  ASSERT_EQ(port.writes.size(), 1u);
  EXPECT_EQ(port.writes[0], (std::vector<uint8_t>{0x5A, 0x08, 0x54, 0x31, 0x32, 0x33, 0x34, 0x00, 0x58, 0x69}));
  f.SenButtonClick();
  EXPECT_EQ(port.writes.back(),
            (std::vector<uint8_t>{0x5A, 0x0A, 0x12, 0x80, 0x32, 0x00, 0x50, 0x1E, 0x84, 0x00, 0x60, 0x69}));
  f["SendToUartCheckBox"].checked = false;
  const auto before = port.writes.size();
  EXPECT_TRUE(f.SendToPort(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_EQ(port.writes.size(), before);
  f["SendToUartCheckBox"].checked = true;
  f["CMDEdit"].caption = "";
  f.SenButtonClick();
  EXPECT_EQ(dialogs.messages.back(), "CMD empty!!");
  f.SetRelease(true);
  EXPECT_FALSE(f.SendToPort(reinterpret_cast<const uint8_t*>("x"), 1)) << "no port chosen";
}

TEST_F(FirmwareUpdateTest, DeviceTextIsListedWithTheTime) {
  auto& f = *form;
  const std::vector<uint8_t> packet = {0x5A, 0x06, 0x54, 'O', 'K', 0x00, 0x06 ^ 0x54 ^ 'O' ^ 'K', 0x69};
  port.receive(packet);
  runMs(10);  // the local time is then 14:03:07.760
  EXPECT_EQ(f.memo3().last(), "14:03:07.76 OK");
}

}  // namespace
}  // namespace apptest
