/*
 * Each function builds one complete message from its arguments and returns it as a string, keeping
 * no state. The language value picks between the English and Chinese wording, and a value other
 * than English gives Chinese. ReasonText turns an errno value into words, and the messages for
 * files and for opening the port embed its result. The other messages insert the caller's counts,
 * paths or detail text as they are.
 */
#include "app/core/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/core/language.h"

namespace app {

namespace {

bool english(uint8_t language) { return language == English; }

// Returns a string literal, or nullptr for a code without a Chinese wording, which tells
// ReasonText to fall back on the system's text.
const char* chineseReason(int e) {
  switch (e) {
    case ENOENT: return "檔案或資料夾不存在";
    case EACCES:
    case EPERM: return "權限不足";
    case EISDIR: return "這是一個資料夾";
    case ENOTDIR: return "路徑中有一部分不是資料夾";
    case ENOSPC: return "磁碟空間不足";
#ifdef EDQUOT  // not on Windows
    case EDQUOT: return "超出磁碟配額";
#endif
    case EROFS: return "唯讀的檔案系統";
    case EBUSY: return "裝置忙碌中";
    case EIO: return "輸入/輸出錯誤";
    case ENAMETOOLONG: return "檔名太長";
    case EMFILE:
    case ENFILE: return "開啟的檔案太多";
    case ENODEV:
    case ENXIO: return "裝置不存在";
    case ELOOP: return "符號連結層數太多";
    default: return nullptr;
  }
}

}  // namespace

std::string ReasonText(int e, uint8_t language) {
  // Zero means that no error code was recorded. It is caught first because strerror would describe
  // it as success, which reads wrongly inside a failure message.
  if (e == 0) return english(language) ? "unknown error" : "未知的錯誤";
  if (!english(language)) {
    // The returned text is copied into the string at once, so no pointer into strerror's buffer
    // outlives the call.
    if (const char* text = chineseReason(e)) return text;
    // No words of our own: the system's, with its number.
    return std::string("系統錯誤 ") + std::to_string(e) + " (" + std::strerror(e) + ")";
  }
  return std::strerror(e);
}

std::string SerialOpenMessage(const std::string& path, const platform::OpenFailure& f, uint8_t language) {
  const bool en = english(language);
  // The codes with their own advice are handled first: device absent, access refused, device busy.
  // Everything else goes to the default branch, which only reports the reason.
  switch (f.code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return en ? "The serial device " + path + " is not present. Check that the gauge's USB cable is plugged in."
                : "序列埠裝置 " + path + " 不存在。請確認壓力計的 USB 線已接好。";
    case EACCES:
    case EPERM:
      // The group name goes into both the explanation and the suggested command, so this form is
      // used only when the name is known. With an empty group, control passes to the general
      // advice below, still within the same case.
      if (!f.group.empty()) {
        return en ? "Permission denied opening " + path + ". Members of the group \"" + f.group +
                        "\" may use it: add your user to that group (sudo usermod -aG " + f.group +
                        " $USER), then log out and back in."
                  : "沒有權限開啟 " + path + "。群組「" + f.group + "」的成員可以使用它:請把您的帳號加入該群組(sudo usermod -aG " +
                        f.group + " $USER),然後登出再重新登入。";
      }
      return en ? "Permission denied opening " + path +
                      ". Ask your administrator for read and write access to the device (on Debian, "
                      "membership of the group \"dialout\")."
                : "沒有權限開啟 " + path + "。請向系統管理員要求此裝置的讀寫權限(在 Debian 上即為群組「dialout」的成員)。";
    case EBUSY:
      return en ? "The serial device " + path + " is in use by another program. Close that program and try again."
                : "序列埠裝置 " + path + " 正被其他程式使用。請關閉該程式後再試一次。";
    default: {
      if (en) {
        // English prefers the detail text supplied with the failure and asks ReasonText only when
        // it is empty. The Chinese branch goes by the code alone, so the detail does not appear
        // there.
        return "Cannot open the serial device " + path + ": " + (f.detail.empty() ? ReasonText(f.code, language) : f.detail) + ".";
      }
      return "無法開啟序列埠裝置 " + path + ":" + ReasonText(f.code, language) + "。";
    }
  }
}

std::string LogReadMessage(const std::string& path, int e, uint8_t language) {
  return english(language) ? "Cannot read the log file \"" + path + "\": " + ReasonText(e, language)
                           : "無法讀取記錄檔「" + path + "」:" + ReasonText(e, language);
}

std::string FileWriteMessage(const std::string& path, int e, uint8_t language) {
  return english(language) ? "The file " + path + " cannot be written: " + ReasonText(e, language)
                           : "無法寫入檔案 " + path + ":" + ReasonText(e, language);
}

std::string BlocksGivenUpMessage(uint32_t blocks, uint8_t language) {
  const std::string n = std::to_string(blocks);
  if (english(language)) {
    // Only a count of exactly 1 takes the singular; 0 would read "0 blocks".
    return "The firmware update is incomplete: " + n + (blocks == 1 ? " block" : " blocks") +
           " could not be verified. Run the update again.";
  }
  return "韌體更新未完成:有 " + n + " 個區塊無法驗證。請重新執行更新。";
}

std::string ChecksumFieldMessage(uint32_t field, uint8_t language) {
  char value[16];
  // Eight padded hex digits, the prefix and the terminator take 11 characters, so a 32-bit value
  // fits the 16-byte buffer. A field of 0x1A2B is shown as 0x00001A2B.
  std::snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(field));
  if (english(language)) {
    return std::string("Warning: the checksum field of the firmware file's header (bytes 32 to 35) is ") + value +
           ", not 0. The update goes on, but a boot loader that checks the header with this field taken as 0 "
           "will not start the new firmware.";
  }
  return std::string("警告:韌體檔案標頭的校驗和欄位(第 32 至 35 位元組)為 ") + value +
         ",不是 0。更新將繼續進行,但以此欄位為 0 來檢查標頭的開機載入程式將不會啟動新的韌體。";
}

std::string BridgeNeedsDriverMessage(uint8_t language) {
  if (english(language))
    return "A CP210x USB to UART bridge is plugged in, but it has no driver, so it offers no COM port. Install "
           "the Silicon Labs CP210x driver, then plug the gauge in again.";
  return "已接上 CP210x USB 轉 UART 橋接器,但它沒有驅動程式,所以沒有 COM 埠。請安裝 Silicon Labs CP210x "
         "驅動程式,再重新接上壓力計。";
}

std::string PortWriteFailedMessage(const std::string& detail, uint8_t language) {
  if (english(language)) return "Cannot write to the serial port: " + detail;
  return "無法寫入序列埠:" + detail;
}

std::string LogNotWritableMessage(const std::string& path, int e, uint8_t language) {
  return english(language)
             ? "The record file " + path + " cannot be written (" + ReasonText(e, language) +
                   "). Runs keep their readings and write them as soon as the file can be written."
             : "記錄檔 " + path + " 無法寫入（" + ReasonText(e, language) + "）。記錄的資料會先保留，等檔案可以寫入時再寫入。";
}

std::string CancelUpdateQuestion(uint8_t language) {
  return english(language)
             ? "A firmware update is running.\nCancel it and close the program?\n(The gauge stays in ISP mode; "
               "run the update again.)"
             : "韌體更新進行中。\n要取消更新並關閉程式嗎？\n（壓力計會停留在 ISP 模式，請再執行一次更新。）";
}

// The closing lines explain the answers Yes, No and Cancel, so the dialog that shows this text
// must offer those three and the caller must act on them as described.
std::string HeldLinesQuestion(const std::string& path, std::size_t held, std::size_t dropped, uint8_t language) {
  const std::string n = std::to_string(held);
  if (english(language)) {
    std::string text = "The record file " + path + " cannot be written: " + n + " lines of the runs are not saved";
    // The dropped lines are counted apart from the held ones and mentioned only when there are
    // some, so the usual message stays short.
    if (dropped > 0) text += " (the oldest " + std::to_string(dropped) + " were dropped)";
    return text + ".\n\nYes: save them to another file\nNo: close without them\nCancel: do not close";
  }
  std::string text = "記錄檔 " + path + " 無法寫入：還有 " + n + " 行記錄資料沒有存檔";
  if (dropped > 0) text += "（最舊的 " + std::to_string(dropped) + " 行已捨棄）";
  return text + "。\n\n是：存到另一個檔案\n否：不存，直接關閉\n取消：不關閉";
}

// Builds up to two independent lines, one for a lost port and one for line errors, and returns an
// empty string when neither applies. A lost port with detail "X", 2 overruns and 1 parity error
// gives "Port lost: X", then "Line errors (not an unplug): 2 overrun, 1 parity".
std::string PortStatusText(bool lost, const std::string& detail, const platform::LineErrors& errors,
                           uint8_t language) {
  const bool en = english(language);
  std::string text;
  if (lost) {
    text = en ? "Port lost" : "連接埠已中斷";
    // The detail is used only for a lost port; otherwise it is ignored even if it is filled.
    if (!detail.empty()) text += (en ? ": " : "：") + detail;
  }
  if (errors.total() > 0) {
    // The order of these pairs is the order in the text. A counter added to LineErrors must also
    // get a pair here to be listed.
    const std::pair<uint32_t, const char*> counts[] = {{errors.overrun, en ? " overrun" : " 次溢位"},
                                                       {errors.framing, en ? " framing" : " 次訊框錯誤"},
                                                       {errors.parity, en ? " parity" : " 次同位錯誤"},
                                                       {errors.bufferOverflow,
                                                        en ? " input buffer overflow" : " 次輸入緩衝區滿"},
                                                       {errors.breaks, en ? " break" : " 次中斷訊號"}};
    std::string list;
    for (const auto& [n, what] : counts) {
      if (n == 0) continue;
      // The separator goes before an entry and only when the list already has one, so skipped zero
      // counters leave no stray commas.
      if (!list.empty()) list += en ? ", " : "、";
      list += std::to_string(n) + what;
    }
    // The line break is needed only after the port-lost line; without that line the text must not
    // begin with an empty one.
    if (!text.empty()) text += "\n";
    text += (en ? "Line errors (not an unplug): " : "線路錯誤（非拔除）：") + list;
  }
  return text;
}

}  // namespace app
