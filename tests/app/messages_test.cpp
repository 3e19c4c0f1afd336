// The window's own messages exist in both interface languages and name what
// the user must act on.
#include "app/core/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/core/language.h"

namespace {

// One message with its arguments fixed and the language left open. The parts are substrings that
// must occur, so the wording around them may change without touching the table. The lambdas
// capture nothing, which lets them convert to the plain function pointer.
struct Case {
  const char* what;
  std::string (*make)(uint8_t language);
  std::vector<std::string> chineseHas, englishHas;
};

const std::vector<Case>& Cases() {
  // In the serial port rows the braces hold the error number, the system's own text and the group
  // name. Two rows share EACCES and differ only in the group: with "dialout" the message must
  // quote it and give the usermod command, with an empty group it must mention an administrator.
  // The EIO row passes an English system text, yet its Chinese message must carry the Chinese
  // reason.
  static const std::vector<Case> cases = {
      {"port missing",
       [](uint8_t l) { return app::SerialOpenMessage("/dev/ttyUSB0", {ENOENT, "No such file", ""}, l); },
       {"/dev/ttyUSB0", "不存在", "USB"},
       {"/dev/ttyUSB0", "is not present", "USB cable"}},
      {"port refused, group known",
       [](uint8_t l) { return app::SerialOpenMessage("/dev/ttyUSB0", {EACCES, "", "dialout"}, l); },
       {"/dev/ttyUSB0", "「dialout」", "sudo usermod -aG dialout $USER"},
       {"Permission denied opening /dev/ttyUSB0", "\"dialout\"", "sudo usermod -aG dialout $USER"}},
      {"port refused, no group",
       [](uint8_t l) { return app::SerialOpenMessage("/dev/ttyUSB0", {EACCES, "", ""}, l); },
       {"系統管理員", "dialout"},
       {"administrator", "dialout"}},
      {"port busy",
       [](uint8_t l) { return app::SerialOpenMessage("/dev/ttyUSB0", {EBUSY, "", ""}, l); },
       {"其他程式"},
       {"in use by another program"}},
      {"port other",
       [](uint8_t l) { return app::SerialOpenMessage("/dev/ttyUSB0", {EIO, "Input/output error", ""}, l); },
       {"無法開啟序列埠裝置 /dev/ttyUSB0", "輸入/輸出錯誤"},
       {"Cannot open the serial device /dev/ttyUSB0: Input/output error."}},
      {"log unreadable",
       [](uint8_t l) { return app::LogReadMessage("memo.log", EISDIR, l); },
       {"memo.log", "資料夾"},
       {"memo.log", "Is a directory"}},
      {"file unwritable",
       [](uint8_t l) { return app::FileWriteMessage("/ro/record.TXT", EROFS, l); },
       {"/ro/record.TXT", "唯讀"},
       {"/ro/record.TXT", "cannot be written", "Read-only file system"}},
      {"blocks given up",
       [](uint8_t l) { return app::BlocksGivenUpMessage(3, l); },
       {"3 個區塊", "重新"},
       {"3 blocks could not be verified", "again"}},
      {"checksum field not zero",
       [](uint8_t l) { return app::ChecksumFieldMessage(0xDEADBEEF, l); },
       {"校驗和欄位", "0xDEADBEEF", "繼續"},
       {"checksum field", "0xDEADBEEF", "not 0", "goes on"}},
  };
  return cases;
}

TEST(Messages, EachExistsInBothLanguages) {
  for (const Case& c : Cases()) {
    const std::string zh = c.make(app::Chinese), en = c.make(app::English);
    EXPECT_NE(zh, en) << c.what;
    for (const auto& part : c.chineseHas) EXPECT_NE(zh.find(part), std::string::npos) << c.what << ": " << zh;
    for (const auto& part : c.englishHas) EXPECT_NE(en.find(part), std::string::npos) << c.what << ": " << en;
    // The Chinese text is not the English one with Chinese words added.
    EXPECT_EQ(zh.find("cannot"), std::string::npos) << c.what << ": " << zh;
    // The English text for EACCES begins with "Permission denied", so a Chinese message that
    // reused it would fail here.
    EXPECT_EQ(zh.find("Permission"), std::string::npos) << c.what << ": " << zh;
  }
}

// EACCES has wording in both languages. EPIPE stands for an error without Chinese wording: its
// text must contain the number, 32 on Linux, so that the cause can still be looked up.
TEST(Messages, ReasonsWithoutWordsOfTheirOwnKeepTheSystemsNumber) {
  EXPECT_EQ(app::ReasonText(EACCES, app::English), "Permission denied");
  EXPECT_EQ(app::ReasonText(EACCES, app::Chinese), "權限不足");
  const std::string other = app::ReasonText(EPIPE, app::Chinese);
  EXPECT_NE(other.find(std::to_string(EPIPE)), std::string::npos) << other;
  // The singular needs its own check because the table only asks for 3 blocks; "1 blocks could"
  // would not match.
  EXPECT_NE(app::BlocksGivenUpMessage(1, app::English).find("1 block could"), std::string::npos);
}

}  // namespace
