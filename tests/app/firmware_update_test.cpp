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

// Intel HEX text for data at 0x08000000 + start with the firmware header's
// signatures and its checksum field (0 as the device's build leaves it).
std::string FirmwareHex(std::size_t size, uint16_t start = 0x4000, uint32_t checksumField = 0) {
  std::vector<uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  std::memcpy(data.data(), firmware::kSignature1, 16);
  std::memcpy(data.data() + 48, firmware::kSignature2, 16);
  for (int i = 0; i < 4; ++i) data[32 + i] = static_cast<uint8_t>(checksumField >> (8 * i));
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
  for (std::size_t off = 0; off < size; off += 16) hex += record(static_cast<uint16_t>(start + off), 0, &data[off], 16);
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

// A packet that the port could not send (its write failed, with the
// system's code) counts as that block's failure at once: the wait for its
// reply ends when the port says so, not at the reply's time-out, the failure is
// shown with its code, and the block is tried again.
TEST_F(FirmwareUpdateTest, AWriteThatDidNotGoOutFailsItsBlockAtOnceWithItsCode) {
  auto& f = *form;
  WriteFile("fw.hex", FirmwareHex(1024));
  f["FwFileNameEdit"].caption = "fw.hex";
  const std::string detail = "WriteFile: The request could not be performed (Windows error 1117)";
  int writes = 0;
  uint32_t failedAt = 0, nextWriteAt = 0;
  events.step = [&](int ms) {
    if (!port.written.empty()) {
      ++writes;
      if (writes == 6) {
        // This packet never leaves: the port reports it.
        port.written.clear();
        failedAt = clock.millis();
        port.onWriteFailed(detail);
      } else {
        if (writes == 7) nextWriteAt = clock.millis();
        const auto reply = target.receive(port.written, clock.millis());
        port.written.clear();
        if (!reply.empty()) port.receive(reply);
      }
    }
    runMs(ms > 0 ? ms : 1);
  };
  f.Button14Click();
  events.step(10);
  ASSERT_GT(writes, 7);
  EXPECT_LT(nextWriteAt - failedAt, 100u) << "the block is tried again at once, not after the reply's time-out";
  const auto& lines = f.memo3().lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), app::PortWriteFailedMessage(detail, app::Chinese)), lines.end());
  EXPECT_TRUE(target.ranApplication()) << target.refusal();
}

TEST_F(FirmwareUpdateTest, UpdateWritesTheImageAndStartsTheApplication) {
  auto& f = *form;
  WriteFile("fw.hex", FirmwareHex(4096));
  f["FwFileNameEdit"].caption = "fw.hex";
  f.Button14Click();
  // Let the last run command arrive.
  events.step(10);
  EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
  EXPECT_EQ(target.runCommands(), 2);
  EXPECT_TRUE(target.ranApplication()) << target.refusal();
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

// The box that reports an incomplete update must agree with the flash, also
// for images that do not start on a 128-byte block or a 2 KiB page.
TEST_F(FirmwareUpdateTest, TheIncompleteBoxAgreesWithTheFlash) {
  struct Case {
    const char* name;
    uint16_t start;
    std::size_t size;
    std::vector<uint32_t> stuck;
    std::vector<uint32_t> dropWriteReplies;
    std::vector<uint32_t> unverified;  // relative offsets of the blocks the flash cannot hold
  };
  const Case cases[] = {
      // A worn byte in the block at relative 0x780; after it is given up, a
      // lost write reply restarts the page at 0x4800, on another block grid,
      // and its erase wipes relative 0x400..0x7FF.
      {"OffTheBlockGrid", 0x4010, 0xFF0, {0x785}, {162}, {0x780}},
      // The erase at 0x4800 wipes relative 0x400..0x77F, written before it.
      {"OffThePage", 0x4080, 0xF80, {}, {}, {}},
  };
  auto& f = *form;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target = sim::TargetModel([&c] {
      sim::TargetOptions o;
      o.startInIspMode = true;
      o.stuckOffsets = c.stuck;
      if (!c.dropWriteReplies.empty()) o.dropReplyNth[0xA3] = c.dropWriteReplies;
      return o;
    }());
    WriteFile("fw.hex", FirmwareHex(c.size, c.start));
    f["FwFileNameEdit"].caption = "fw.hex";
    dialogs.messages.clear();
    f.Button14Click();
    events.step(10);
    std::vector<std::string> boxes = {"Rom Address error"};
    if (!c.unverified.empty()) boxes.push_back(app::BlocksGivenUpMessage(c.unverified.size(), app::Chinese));
    EXPECT_EQ(dialogs.messages, boxes);
    const auto& image = f.image();
    std::vector<uint32_t> notHeld;
    for (uint32_t rel = 0; rel < c.size; rel += 128)
      if (!std::equal(image.data() + c.start + rel, image.data() + c.start + std::min<std::size_t>(rel + 128, c.size),
                      target.flash().begin() + rel))
        notHeld.push_back(rel);
    EXPECT_EQ(notHeld, c.unverified);
    EXPECT_EQ(target.ranApplication(), c.unverified.empty()) << target.refusal();
  }
}

TEST_F(FirmwareUpdateTest, AChecksumFieldThatIsNotZeroIsWarnedOfAndTheUpdateGoesOn) {
  auto& f = *form;
  WriteFile("zero.hex", FirmwareHex(512));
  WriteFile("field.hex", FirmwareHex(512, 0x4000, 0xDEADBEEF));
  for (uint8_t lang : {app::Chinese, app::English}) {
    if (lang == app::English) f.LanguageComboBoxChange(1);
    for (const char* file : {"zero.hex", "field.hex"}) {
      SCOPED_TRACE(file);
      const bool field = std::string(file) == "field.hex";
      target = sim::TargetModel([] {
        sim::TargetOptions o;
        o.startInIspMode = true;
        return o;
      }());
      f["FwFileNameEdit"].caption = file;
      dialogs.messages.clear();
      f.Button14Click();
      events.step(10);
      std::vector<std::string> boxes;
      if (field) boxes.push_back(app::ChecksumFieldMessage(0xDEADBEEF, lang));
      EXPECT_EQ(dialogs.messages, boxes);
      // The update went on to the end: the image is on the flash, stamped
      // over the file's field as it was, which the simulated boot loader
      // does not accept.
      const auto& image = f.image();
      EXPECT_TRUE(std::equal(image.data() + 0x4000, image.data() + 0x4200, target.flash().begin()));
      EXPECT_EQ(target.runCommands(), 2);
      EXPECT_EQ(target.ranApplication(), !field) << target.refusal();
    }
  }
}

// Closing the window while an update runs asks first (the close arrives
// inside the update's own waiting, as the window's messages do); the session's
// end asks nothing. Cancelled, the update ends between two blocks with no run
// command (the target stays in ISP mode), then the window asks to close again.
TEST_F(FirmwareUpdateTest, ClosingDuringAnUpdateAsksAndCancelsBetweenTwoBlocks) {
  struct Case {
    const char* name;
    bool sessionEnds;
    platform::Answer answer;
    bool cancelled;
  };
  const Case cases[] = {
      {"close, cancel the update", false, platform::Answer::Yes, true},
      {"close, let it finish", false, platform::Answer::No, false},
      {"log off", true, platform::Answer::No, true},
  };
  auto& f = *form;
  WriteFile("fw.hex", FirmwareHex(4096));
  for (uint8_t lang : {app::Chinese, app::English}) {
    if (lang == app::English) f.LanguageComboBoxChange(1);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (lang == app::English ? " (English)" : ""));
      target = sim::TargetModel([] {
        sim::TargetOptions o;
        o.startInIspMode = true;
        return o;
      }());
      f["FwFileNameEdit"].caption = "fw.hex";
      dialogs.questions.clear();
      dialogs.answers = {c.answer};
      const auto step = events.step;
      int steps = 0;
      bool mayClose = true;
      std::size_t writesAtClose = 0;
      events.step = [&](int ms) {
        step(ms);
        if (++steps != 40) return;
        writesAtClose = port.writes.size();
        if (c.sessionEnds) {
          f.EndSession();
        } else {
          mayClose = f.CloseQuery();
        }
      };
      f.Button14Click();
      events.step = step;
      events.step(10);
      EXPECT_EQ(dialogs.questions,
                c.sessionEnds ? std::vector<std::string>{} : std::vector<std::string>{app::CancelUpdateQuestion(lang)});
      if (!c.sessionEnds) {
        EXPECT_FALSE(mayClose) << "the window stays while the update runs";
      }
      EXPECT_GT(writesAtClose, 0u);
      EXPECT_FALSE(f.updateRunning());
      EXPECT_EQ(target.ranApplication(), !c.cancelled) << target.refusal();
      EXPECT_EQ(target.runCommands(), c.cancelled ? 0 : 2);
      if (c.cancelled) {
        EXPECT_LT(port.writes.size(), writesAtClose + 10) << "the update ends within the block under way";
      }
      // A close that cancelled it closes once the update has ended.
      EXPECT_EQ(f.window().closeRequested, c.cancelled && !c.sessionEnds);
      f.window().closeRequested = false;
      EXPECT_TRUE(f.CloseQuery()) << "nothing runs now";
      port.writes.clear();
    }
  }
  EXPECT_NE(app::CancelUpdateQuestion(app::Chinese), app::CancelUpdateQuestion(app::English));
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
