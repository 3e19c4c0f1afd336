#include "firmware/firmware_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "firmware/target_constants.h"
#include "platform/file_io.h"

namespace firmware {

namespace {

// Digit values of hex characters; every other character is 0.
constexpr std::array<uint8_t, 256> MakeDigitTable() {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  return t;
}
constexpr std::array<uint8_t, 256> kDigit = MakeDigitTable();

inline uint8_t HexByte(const char* p) {
  return static_cast<uint8_t>((kDigit[static_cast<uint8_t>(p[0])] << 4) | kDigit[static_cast<uint8_t>(p[1])]);
}

constexpr std::size_t kMaxPiece = 199;  // characters read per line at most
constexpr std::size_t kLineBuffer = kMaxPiece + 1 + 16;  // room for zero padding past the line

// Characters of HEX text held in memory.
class TextSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  int get() { return pos_ < text_.size() ? static_cast<uint8_t>(text_[pos_++]) : -1; }
  int peek() const { return pos_ < text_.size() ? static_cast<uint8_t>(text_[pos_]) : -1; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Characters of an open file, read in large chunks. A read error ends the
// text where it stopped, and so does kMaxHexFileBytes: a HEX file for the
// 2 MiB image is a few MB, and a device file that never ends must not keep
// the loader busy for ever.
class FileSource {
 public:
  static constexpr uint64_t kMaxHexFileBytes = uint64_t{256} << 20;
  explicit FileSource(std::FILE* f) : f_(f) {}
  int get() {
    if (pos_ == len_ && !fill()) return -1;
    return static_cast<uint8_t>(buf_[pos_++]);
  }
  int peek() {
    if (pos_ == len_ && !fill()) return -1;
    return static_cast<uint8_t>(buf_[pos_]);
  }

 private:
  bool fill() {
    if (total_ >= kMaxHexFileBytes) return false;
    len_ = std::fread(buf_, 1, sizeof buf_, f_);
    pos_ = 0;
    total_ += len_;
    return len_ > 0;
  }
  std::FILE* f_;
  char buf_[65536];
  std::size_t pos_ = 0, len_ = 0;
  uint64_t total_ = 0;
};

// Reads lines the way a text-mode stream with a 200-byte line buffer does: a
// CR LF pair is one LF, and a line is returned in pieces of at most 199
// characters.
template <class Source>
std::size_t NextPiece(Source& src, char* out) {
  std::size_t n = 0;
  while (n < kMaxPiece) {
    int c = src.get();
    if (c < 0) break;
    if (c == '\r' && src.peek() == '\n') c = src.get();
    out[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return n;
}

}  // namespace

uint16_t HexToNumber(const char* chars, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = ((v << 4) | kDigit[static_cast<uint8_t>(chars[i])]) & 0xFFFFu;
  return static_cast<uint16_t>(v);
}

FirmwareImage::FirmwareImage(std::size_t size) : image_(size, 0xFF) {}

void FirmwareImage::copy(uint32_t offset, uint8_t* out, std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i) {
    const uint64_t o = static_cast<uint64_t>(offset) + i;
    out[i] = o < image_.size() ? image_[o] : 0xFF;
  }
}

uint32_t FirmwareImage::word(uint32_t offset) const {
  uint8_t b[4];
  copy(offset, b, 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

void FirmwareImage::setWord(uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t o = static_cast<uint64_t>(offset) + i;
    if (o < image_.size()) image_[o] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// A data record: the pairs from position 9 up to the checksum pair.
void FirmwareImage::storeRecord(const char* line, std::size_t len, uint32_t base, int& result) {
  const uint32_t offset = base + HexToNumber(line + 3, 4);
  if (offset < imageMin_) imageMin_ = offset;
  const std::size_t count = len >= 11 ? (len - 11) / 2 : 0;
  const std::size_t size = image_.size();
  const char* p = line + 9;
  for (std::size_t i = 0; i < count; ++i, p += 2) {
    const std::size_t o = offset + i;
    if (o < size) image_[o] = HexByte(p);  // bytes past the buffer are never stored
  }
  const uint64_t after = static_cast<uint64_t>(offset) + count;
  if (after > imageEnd_) {
    imageEnd_ = static_cast<uint32_t>(std::min<uint64_t>(after, 0xFFFFFFFFu));
    if (imageEnd_ >= size) result = kHexBeyondImage;
  }
}

template <class Source>
int FirmwareImage::load(Source& src) {
  imageMin_ = kNoDataImageMin;
  uint32_t base = 0;
  int result = kHexOk;
  imageEnd_ = 0;
  std::fill(image_.begin(), image_.end(), 0xFF);

  char line[kLineBuffer];
  while (result == kHexOk) {
    const std::size_t piece = NextPiece(src, line);
    if (piece == 0) {
      result = kHexNoEndRecord;
      break;
    }
    // The line is a C string: a NUL character ends it early.
    std::size_t len = std::memchr(line, 0, piece) ? std::strlen(line) : piece;
    if (len < 5) continue;
    if (line[len - 1] == '\n') --len;
    // Fields that reach past the end of a short line read as zeros.
    std::memset(line + len, 0, kLineBuffer - len);
    if (line[0] != ':') continue;

    unsigned sum = 0;
    for (std::size_t i = 1; i + 2 <= len; i += 2) sum += HexByte(line + i);
    if ((sum & 0xFF) != 0) continue;

    const uint16_t type = HexToNumber(line + 7, 2);
    if (type == 0x01) break;
    if (type == 0x00) {
      storeRecord(line, len, base, result);
    } else if (type == 0x04) {
      const uint16_t value = HexToNumber(line + 9, 4);
      if (value > 0x0801)
        result = kHexBadExtAddress;
      else
        base = (value & 1u) * 0x10000u;
    }
  }
  imageEnd_ = static_cast<uint32_t>((static_cast<uint64_t>(imageEnd_) + 255) & ~uint64_t{255});
  return result;
}

int FirmwareImage::LoadHexText(std::string_view text) {
  TextSource src(text);
  return load(src);
}

int FirmwareImage::LoadHexFile(const std::string& fileName) {
  imageMin_ = kNoDataImageMin;
  if (fileName.empty() || platform::IsDirectory(fileName)) return kHexOpenFailed;
  std::FILE* f = platform::OpenFile(fileName, "rb");
  if (!f) return kHexOpenFailed;
  auto src = std::make_unique<FileSource>(f);
  const int result = load(*src);
  (void)std::fclose(f);  // only read: a failed close loses nothing
  return result;
}

bool HasValidSignatures(const FirmwareImage& image) {
  uint8_t sig[16];
  image.copy(image.ImageMin(), sig, 16);
  if (std::memcmp(sig, kSignature1, 16) != 0) return false;
  image.copy(image.ImageMin() + kHeaderSignature2Offset, sig, 16);
  return std::memcmp(sig, kSignature2, 16) == 0;
}

uint32_t ImageChecksum(const FirmwareImage& image) {
  uint32_t sum = kChecksumSeed;
  const uint64_t end = image.ImageEnd();
  for (uint64_t o = image.ImageMin(); o < end; o += 4) sum ^= image.word(static_cast<uint32_t>(o));
  return sum;
}

void StampHeader(FirmwareImage& image) {
  const uint32_t min = image.ImageMin();
  image.setWord(min + kHeaderLengthOffset, image.ImageEnd() - min);
  image.setWord(min + kHeaderChecksumOffset, ImageChecksum(image));
}

PrepareResult PrepareLoadedImage(FirmwareImage& image, int loadResult) {
  PrepareResult r;
  r.loadResult = loadResult;
  if (loadResult != kHexOk) {
    r.messages.emplace_back(kTextLoadHexError);
    return r;
  }
  if (image.ImageMin() != kExpectedImageMin) {
    r.romAddressWarning = true;
    r.messages.emplace_back(kTextRomAddressError);
  }
  r.signaturesOk = HasValidSignatures(image);
  if (!r.signaturesOk) {
    r.messages.emplace_back(kTextInvalidFirmware);
    return r;
  }
  r.fileChecksumField = image.word(image.ImageMin() + kHeaderChecksumOffset);
  r.checksumFieldNotZero = r.fileChecksumField != 0;
  StampHeader(image);
  r.ready = true;
  return r;
}

PrepareResult PrepareImage(FirmwareImage& image, const std::string& fileName) {
  return PrepareLoadedImage(image, image.LoadHexFile(fileName));
}

}  // namespace firmware
