// The firmware image: an Intel HEX file loaded into a 2 MiB buffer, its header
// checks, and the length and checksum stamped into the header before an update.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace firmware {

inline constexpr std::size_t kImageSize = 0x200000;  // 2 MiB
inline constexpr uint32_t kExpectedImageMin = 0x4000;
inline constexpr uint32_t kNoDataImageMin = 0x1FFFF;  // ImageMin of a file without data records

// Result codes of LoadHexFile.
enum HexLoadResult : int {
  kHexOk = 0,             // an end-of-file record was read
  kHexNoEndRecord = 1,    // the text ended (or could not be read) before an end-of-file record
  kHexBeyondImage = 2,    // a data record ended at or beyond the end of the image
  kHexBadExtAddress = 3,  // an extended linear address above 0x0801
  kHexOpenFailed = 4,     // the file could not be opened
};

// Texts shown by the update button.
inline constexpr const char* kTextLoadHexError = "Load Hex Error !!";
inline constexpr const char* kTextRomAddressError = "Rom Address error";
inline constexpr const char* kTextInvalidFirmware = "無效的 FW 檔案,無法進行更新!!";

// Header layout, offsets from ImageMin.
inline constexpr uint32_t kHeaderLengthOffset = 20;
inline constexpr uint32_t kHeaderChecksumOffset = 32;
inline constexpr uint32_t kHeaderSignature2Offset = 48;
inline constexpr char kSignature1[17] = "KAV STM32 FW    ";
inline constexpr char kSignature2[17] = "kav stM32 FW dat";

// The first `count` characters read as hex digits, most significant first; any
// other character counts as 0; the value is kept to 16 bits.
uint16_t HexToNumber(const char* chars, int count);

class FirmwareImage {
 public:
  // The size is 2 MiB; a smaller one only serves tests of the image-end check.
  explicit FirmwareImage(std::size_t size = kImageSize);

  // Loads HEX text as if read from a file in text mode (a CR LF pair reads as
  // one LF; lines longer than 199 characters are read in 199-character pieces).
  // Returns a HexLoadResult code 0..3.
  int LoadHexText(std::string_view text);
  // Opens and loads a file, reading it as it goes; 4 when it cannot be opened
  // (then Image and ImageEnd keep what an earlier load left; ImageMin is reset
  // as for every load). A read error, or more than 256 MiB of text, ends the
  // text there.
  int LoadHexFile(const std::string& fileName);

  uint32_t ImageMin() const { return imageMin_; }
  uint32_t ImageEnd() const { return imageEnd_; }
  std::size_t size() const { return image_.size(); }
  const uint8_t* data() const { return image_.data(); }
  uint8_t* data() { return image_.data(); }
  // Byte at an image offset; 0xFF outside the buffer.
  uint8_t at(uint32_t offset) const { return offset < image_.size() ? image_[offset] : 0xFF; }
  // Copies `count` bytes from `offset`, 0xFF for any byte outside the buffer.
  void copy(uint32_t offset, uint8_t* out, std::size_t count) const;

  // 32-bit little-endian word at an image offset (bytes outside read 0xFF).
  uint32_t word(uint32_t offset) const;
  void setWord(uint32_t offset, uint32_t value);

 private:
  template <class Source>
  int load(Source& src);
  void storeRecord(const char* line, std::size_t len, uint32_t base, int& result);

  std::vector<uint8_t> image_;
  uint32_t imageMin_ = kNoDataImageMin;
  uint32_t imageEnd_ = 0;
};

// Both header signatures present at ImageMin and ImageMin + 48.
bool HasValidSignatures(const FirmwareImage& image);
// Seeded XOR of the little-endian words from ImageMin in steps of 4 while below
// ImageEnd, over the image as it stands.
uint32_t ImageChecksum(const FirmwareImage& image);
// Writes the length ImageEnd - ImageMin at ImageMin + 20, then the checksum
// (taken with the new length and the file's checksum field) at ImageMin + 32.
void StampHeader(FirmwareImage& image);

// What the update button does before the transfer: load, warn about the start
// address, check the signatures, stamp the header.
struct PrepareResult {
  int loadResult = kHexOpenFailed;
  bool romAddressWarning = false;  // ImageMin was not 0x4000 (not fatal)
  bool signaturesOk = false;
  bool ready = false;                 // the image is stamped: the transfer may start
  // The header's checksum field (ImageMin + 32..35) as the file had it before
  // the stamping (bytes the file leaves out read 0xFF). The checksum is summed
  // over it as it is; a boot loader that sums the header with the field as 0,
  // as the simulated one does, accepts only files whose field is 0.
  uint32_t fileChecksumField = 0;
  bool checksumFieldNotZero = false;  // set for a ready image only
  std::vector<std::string> messages;  // message boxes to show, in order
};
// Checks and stamps an image that is already loaded with result `loadResult`.
PrepareResult PrepareLoadedImage(FirmwareImage& image, int loadResult);
// Loads `fileName` and prepares it.
PrepareResult PrepareImage(FirmwareImage& image, const std::string& fileName);

}  // namespace firmware
