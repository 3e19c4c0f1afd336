// In-system programming of the target over the packet protocol: ISP mode entry,
// erase, 128-byte block write and read-back, and the run command.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "link/packet.h"

namespace firmware {

// Command codes and acknowledgement bits of the ISP commands.
inline constexpr uint8_t kCmdProbe = link::kCmdIspProbe;
inline constexpr uint8_t kCmdErase = link::kCmdErase;
inline constexpr uint8_t kCmdWrite = link::kCmdWrite;
inline constexpr uint8_t kCmdRead = link::kCmdRead;
inline constexpr uint8_t kCmdRun = link::kCmdRunApp;
inline constexpr int kAckProbe = kCmdProbe - link::kCmdAck0, kAckErase = kCmdErase - link::kCmdAck0,
                     kAckWrite = kCmdWrite - link::kCmdAck0, kAckRead = kCmdRead - link::kCmdAck0;

inline constexpr uint32_t kProbeTimeoutMs = 100;
inline constexpr uint32_t kModeWaitMs = 10000;
inline constexpr uint32_t kCommandTimeoutMs = 500;
inline constexpr uint32_t kBurstGapMs = 3;  // quiet time on the line between two probe bursts
inline constexpr uint32_t kBlockSize = 128;
inline constexpr uint32_t kPageSize = 2048;     // erased as two 1 KiB steps
inline constexpr uint32_t kEraseStep = 1024;
inline constexpr int kMaxAttempts = 10;         // failed attempts that give a block up (IspUpdate)
// Restarts of one 2 KiB page after which its remaining blocks are given up.
// Failures that are never ten in a row restart a page again and again: at one
// attempt in two failing at random, a page of 16 blocks needs about 65,000
// restarts (a day) to pass once. At one attempt in five failing, a page passes
// after 35 restarts on average and needs more than 200 about once in 300
// pages; at one in ten, after 5 on average, and practically never more.
inline constexpr int kMaxPageRestarts = 200;
inline constexpr int32_t kReadBackLength = 132; // 4 bytes, then the 128 data bytes
inline constexpr std::size_t kProbeBurstSize = 25;
inline constexpr uint8_t kMaxWriteCount = link::kMaxPacketParams - 4;  // after the 4 offset bytes

// Texts of the procedure.
inline constexpr const char* kTextWaitIspMode = "Wait Isp Mode";
inline constexpr const char* kTextInIspMode = "In ISP Mode!!";
inline constexpr const char* kTextStartUpdate = "開始更新程式";
inline constexpr const char* kTextUpdateDone = "更新完成,執行APP";
inline constexpr const char* kTextNotInIspMode = "不是在ISP mode";
inline constexpr const char* kTextCancel = "Cancel !!";

// A framed packet: 5A, L = 3 + n, command, parameters, XOR of L..last parameter, 69.
std::vector<uint8_t> BuildIspPacket(uint8_t command, const uint8_t* params, std::size_t n);
// The retry line for a failed block, e.g. "Retry:1 --00004080".
std::string RetryLine(int failures, uint32_t offset);

// Where an update stands; handed to IspLink::progress after every block.
struct IspProgress {
  uint32_t imageMin = 0, imageEnd = 0;
  uint32_t offset = 0;          // image offset of the next block
  uint32_t blocksTotal = 0;     // 128-byte blocks from ImageMin to ImageEnd
  // Blocks read back equal to the image since the last erase or failed
  // attempt that may have reached them.
  uint32_t blocksVerified = 0;
  // Blocks with bytes left unverified after their last attempt; at the end of
  // an update, every block that is not verified.
  uint32_t blocksGivenUp = 0;
  uint32_t retries = 0;         // failed attempts (one retry line each)
};

enum class IspResult {
  Done,          // the run command was sent (check blocksGivenUp for unverified blocks)
  NotInIspMode,  // no answer to the probe and the mode wait, or cancelled in the wait
  Cancelled,     // cancelled between blocks; no run command was sent
  Busy,          // an update or mode entry is already running; nothing was done
  NotReady,      // the image failed to load or its header check (messages shown)
};

struct IspReport {
  IspResult result = IspResult::Done;
  IspProgress progress;
  // Done: image offsets of the 128-byte blocks (counted from ImageMin) that
  // were not verified after the last erase that may have reached them.
  std::vector<uint32_t> unverifiedBlocks;
  PrepareResult prepare;  // filled by Button14Click only
};

// What the update needs from the window or the flasher.
class IspLink {
 public:
  virtual ~IspLink() = default;
  virtual void clearAcks() = 0;                                    // AckFlags = 0
  virtual bool send(const uint8_t* data, std::size_t n) = 0;       // SendToPort
  virtual void waitForAck(uint16_t mask, uint32_t timeoutMs) = 0;  // WaitForAck
  virtual bool ackSet(int bit) const = 0;
  virtual const uint8_t* readBack() const = 0;
  virtual int32_t readBackLength() const = 0;
  virtual uint32_t millis() = 0;
  // Handles pending events (timer ticks pump received bytes, clicks); sleeps
  // up to maxWaitMs when there are none.
  virtual void processEvents(int maxWaitMs) = 0;
  virtual std::size_t pendingOutput() const = 0;  // bytes not yet sent by the port
  virtual void log(const std::string& line) = 0;  // progress lines (Memo3)
  virtual void message(const std::string& text) = 0;  // message box
  virtual void progress(const IspProgress&) {}
  // Button14Click: the image is loaded, checked and stamped, its messages are
  // shown, and the transfer starts next.
  virtual void imageReady(const PrepareResult&) {}
};

class IspProcedure {
 public:
  explicit IspProcedure(IspLink& link) : link_(link) {}

  // One command each; true when its acknowledgement bit is set afterwards.
  bool IspProbe();
  bool IspWaitForMode();
  bool IspErase(uint32_t first, uint32_t second);
  bool IspWriteBlock(uint32_t offset, const uint8_t* data, uint8_t count);
  bool IspReadBlock(uint32_t offset);
  // Writes the run command twice; the result of the second write.
  bool IspRunApp();

  // The whole transfer of a prepared image, ending with the run command.
  IspReport IspUpdate(const FirmwareImage& image);
  // "FW Update": clears the cancel flag, loads and prepares the file (showing
  // its messages), then runs IspUpdate.
  IspReport Button14Click(FirmwareImage& image, const std::string& fileName);
  // "Entrr Isp ": probe, then the mode wait; "不是在ISP mode" when both fail.
  IspResult Button6Click();
  // "Cancel": takes effect in the mode wait and between blocks. Safe to call
  // from a signal handler.
  void CancelButtonClick() { cancelRequested_ = true; }

  // An update or mode entry is running (re-entered calls return Busy).
  bool busy() const { return busy_; }

 private:
  bool sendAndWait(uint8_t command, const uint8_t* params, std::size_t n, int bit, uint32_t timeoutMs);
  bool verifyBlock(uint32_t rel, const uint8_t* data);  // write, then read back
  bool readBackHolds(uint32_t rel, const uint8_t* data);
  bool enterIspMode();

  IspLink& link_;
  std::atomic<bool> cancelRequested_{false};
  bool busy_ = false;
};

}  // namespace firmware
