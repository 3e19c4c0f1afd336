// The Intel HEX loader under fuzzing: LoadHexText against a model of the
// loading rules (result code, ImageMin, ImageEnd and every image byte), in
// images of several sizes; now and then the same text through LoadHexFile.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "firmware/firmware_image.h"
#include "harnesses.h"
#include "schedule.h"
#include "temp_dir.h"

namespace qor::fuzz {
namespace {

struct ModelResult {
  int result = 0;
  uint32_t imageMin = firmware::kNoDataImageMin;
  uint32_t imageEnd = 0;
};

unsigned Digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;  // any other character counts as 0
}

// Loads `text` into `image` (already all 0xFF) by the documented rules.
ModelResult ModelLoad(std::string_view text, std::vector<uint8_t>& image) {
  // Text mode: a CR LF pair reads as one LF.
  std::string t;
  t.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    t += text[i];
  }
  ModelResult m;
  uint64_t end = 0;
  uint32_t base = 0;
  std::size_t pos = 0;
  while (m.result == 0) {
    if (pos >= t.size()) {
      m.result = 1;
      break;
    }
    // One read: up to 199 characters, through a line feed.
    const std::size_t start = pos;
    while (pos < t.size() && pos - start < 199) {
      if (t[pos++] == '\n') break;
    }
    std::string_view line(t.data() + start, pos - start);
    line = line.substr(0, line.find('\0'));  // a C string ends at a NUL
    if (line.size() < 5) continue;
    if (line.back() == '\n') line.remove_suffix(1);
    if (line[0] != ':') continue;
    auto at = [&](std::size_t i) { return i < line.size() ? line[i] : '\0'; };
    auto byteAt = [&](std::size_t i) { return static_cast<uint8_t>(Digit(at(i)) * 16 + Digit(at(i + 1))); };
    unsigned sum = 0;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) sum += byteAt(i);
    if (sum % 256 != 0) continue;
    const unsigned type = byteAt(7);
    const uint32_t address = Digit(at(3)) << 12 | Digit(at(4)) << 8 | Digit(at(5)) << 4 | Digit(at(6));
    if (type == 1) break;
    if (type == 0) {
      const uint32_t offset = base + address;
      m.imageMin = std::min(m.imageMin, offset);
      const std::size_t count = line.size() >= 11 ? (line.size() - 11) / 2 : 0;
      for (std::size_t k = 0; k < count; ++k)
        if (offset + k < image.size()) image[offset + k] = byteAt(9 + 2 * k);
      if (offset + count > end) {
        end = offset + count;
        if (end >= image.size()) m.result = 2;
      }
    } else if (type == 4) {
      const uint32_t value = Digit(at(9)) << 12 | Digit(at(10)) << 8 | Digit(at(11)) << 4 | Digit(at(12));
      if (value > 0x0801)
        m.result = 3;
      else
        base = (value & 1) * 0x10000;
    }
  }
  m.imageEnd = static_cast<uint32_t>((end + 255) / 256 * 256);
  return m;
}

// Image sizes: the real 2 MiB, and small ones where records can reach the end.
constexpr std::array<std::size_t, 8> kSizes = {firmware::kImageSize, 0x100, 0x1000, 0x4000,
                                                0x4040, 0x10000, 0x10080, 0x20000};

struct Slot {
  std::unique_ptr<firmware::FirmwareImage> image;
  std::vector<uint8_t> model;
};

// One image per size, kept between runs: every load must start it afresh.
Slot& SlotFor(std::size_t which) {
  static std::array<Slot, kSizes.size()> slots;
  Slot& s = slots[which];
  if (!s.image) s.image = std::make_unique<firmware::FirmwareImage>(kSizes[which]);
  s.model.assign(kSizes[which], 0xFF);
  return s;
}

void CheckLoaded(const firmware::FirmwareImage& image, int result, const ModelResult& m,
                 const std::vector<uint8_t>& model, const std::string& where) {
  QOR_FUZZ_CHECK(result >= 0 && result <= 3, "result " + std::to_string(result) + where);
  QOR_FUZZ_CHECK(result == m.result, "result " + std::to_string(result) + ", expected " + std::to_string(m.result) + where);
  QOR_FUZZ_CHECK(image.ImageMin() <= firmware::kNoDataImageMin && image.ImageMin() == m.imageMin,
                 "ImageMin " + std::to_string(image.ImageMin()) + ", expected " + std::to_string(m.imageMin) + where);
  QOR_FUZZ_CHECK(image.ImageEnd() % 256 == 0 && image.ImageEnd() == m.imageEnd,
                 "ImageEnd " + std::to_string(image.ImageEnd()) + ", expected " + std::to_string(m.imageEnd) + where);
  if (image.size() == firmware::kImageSize)
    QOR_FUZZ_CHECK(image.ImageEnd() <= firmware::kImageSize, "ImageEnd past the image" + where);
  // A record that reaches the end of the image always fails the load (seen
  // after the rounding only when the size is a multiple of 256).
  if (image.size() % 256 == 0 && image.ImageEnd() > image.size())
    QOR_FUZZ_CHECK(result == 2, "ImageEnd past the end without result 2" + where);
  if (std::memcmp(image.data(), model.data(), model.size()) != 0) {
    std::size_t i = 0;
    while (image.data()[i] == model[i]) ++i;
    QOR_FUZZ_CHECK(false, "image byte " + std::to_string(i) + " is " + Hex(image.data() + i, 1) + ", expected " +
                              Hex(&model[i], 1) + where);
  }
}

}  // namespace

int FuzzLoadHex(const uint8_t* data, std::size_t size) {
  Schedule schedule(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The 2 MiB image is slow to fill under the sanitizers: one run in 64.
  const std::size_t which = schedule.oneIn(64) ? 0 : 1 + schedule.below(kSizes.size() - 1);
  Slot& slot = SlotFor(which);
  const std::string where = " (image of " + std::to_string(kSizes[which]) + " bytes)";

  const ModelResult m = ModelLoad(text, slot.model);
  const int result = slot.image->LoadHexText(text);
  CheckLoaded(*slot.image, result, m, slot.model, where);

  if (schedule.oneIn(16)) {
    // The same text from a file, into a fresh image of the same size.
    const std::string path = TempDir::Get().write("image.hex", data, size);
    QOR_FUZZ_CHECK(!path.empty(), "cannot write image.hex in " + TempDir::Get().path());
    firmware::FirmwareImage fromFile(kSizes[which]);
    const int fileResult = fromFile.LoadHexFile(path);
    CheckLoaded(fromFile, fileResult, m, slot.model, where + " from a file");

    // A missing file: 4, the image and ImageEnd stay, ImageMin starts afresh.
    const uint32_t endBefore = fromFile.ImageEnd();
    QOR_FUZZ_CHECK(fromFile.LoadHexFile(path + ".missing") == firmware::kHexOpenFailed, "missing file" + where);
    QOR_FUZZ_CHECK(fromFile.ImageEnd() == endBefore && fromFile.ImageMin() == firmware::kNoDataImageMin,
                   "a failed open changed ImageEnd or kept ImageMin" + where);
    QOR_FUZZ_CHECK(std::memcmp(fromFile.data(), slot.model.data(), slot.model.size()) == 0,
                   "a failed open changed the image" + where);
  }
  return 0;
}

}  // namespace qor::fuzz
