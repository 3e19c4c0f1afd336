/*
 * Checks how a loaded firmware image is made ready for sending: the length is stamped 20 bytes
 * after ImageMin, then the checksum 32 bytes after it, and problems come back as texts and flags.
 * Most tests build hex text from generated bytes, load it, hand the load code to
 * PrepareLoadedImage and compare the image with values worked out here from plain vectors.
 * Stamping overwrites the file's checksum field, so expectations that need the old value take it
 * from the source vector.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "firmware/firmware_image.h"
#include "firmware/target_constants.h"
#include "test_support.h"

using namespace firmware;
using fwtest::FirmwareBytes;
using fwtest::HexFor;
using fwtest::Le32;

namespace {

// The checksum as the header rule defines it, over a plain byte vector laid
// out from ImageMin: seed XOR every little-endian word.
uint32_t ExpectedChecksum(const std::vector<uint8_t>& bytes) {
  // The size must be a multiple of four, because each step reads a whole word and would run past
  // the end of the vector otherwise.
  uint32_t sum = kChecksumSeed;
  for (std::size_t i = 0; i < bytes.size(); i += 4) sum ^= Le32(&bytes[i]);
  return sum;
}

// The file's bytes padded with 0xFF to the 256-byte end, as the image holds them.
std::vector<uint8_t> Padded(std::vector<uint8_t> d) {
  // Rounds up to a multiple of 256: 1000 bytes give 1255 / 256 = 4 blocks, so 1024 bytes. A size
  // already on a boundary is unchanged.
  d.resize((d.size() + 255) / 256 * 256, 0xFF);
  return d;
}

}  // namespace

TEST(PrepareImage, StampsLengthAndSeededChecksumOverTheStampedHeader) {
  std::vector<uint8_t> d = FirmwareBytes(1000);
  FirmwareImage img;
  ASSERT_EQ(img.LoadHexText(HexFor(0x4000, d)), 0);
  PrepareResult r = PrepareLoadedImage(img, 0);
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_FALSE(r.romAddressWarning);
  ASSERT_EQ(img.ImageEnd(), 0x4400u);
  EXPECT_EQ(img.word(0x4000 + 20), 0x400u);

  std::vector<uint8_t> expect = Padded(d);
  // 0x400 in little-endian order. It goes in before the sum is computed, since the checksum covers
  // the new length and not the one in the file.
  expect[20] = 0x00, expect[21] = 0x04, expect[22] = 0, expect[23] = 0;  // the new length
  // The checksum field keeps the file's content while the sum is taken.
  EXPECT_EQ(img.word(0x4000 + 32), ExpectedChecksum(expect));
  EXPECT_NE(img.word(0x4000 + 32), Le32(&d[32]));
  // Everything else is the file's.
  for (uint32_t i = 0; i < 1000; ++i)
    if ((i < 20 || i >= 24) && (i < 32 || i >= 36)) {
      ASSERT_EQ(img.at(0x4000 + i), d[i]) << i;
    }
}

TEST(PrepareImage, ChecksumFieldOfTheFileTakesPartInTheSum) {
  std::vector<uint8_t> a = FirmwareBytes(512, 3), b = a;
  // Byte 33 is the second byte of the little-endian word at 32, so the inputs differ by 0x5A00 in
  // that word. All other words cancel in the XOR of the two results, which leaves exactly this
  // difference if the field is summed.
  b[33] ^= 0x5A;
  FirmwareImage ia, ib;
  ASSERT_EQ(ia.LoadHexText(HexFor(0x4000, a)), 0);
  ASSERT_EQ(ib.LoadHexText(HexFor(0x4000, b)), 0);
  ASSERT_TRUE(PrepareLoadedImage(ia, 0).ready);
  ASSERT_TRUE(PrepareLoadedImage(ib, 0).ready);
  EXPECT_EQ(ia.word(0x4020) ^ ib.word(0x4020), 0x5A00u);
}

TEST(PrepareImage, ChecksumWordsStartAtAnUnalignedImageMin) {
  std::vector<uint8_t> d = FirmwareBytes(256, 5);
  FirmwareImage img;
  // 240 bytes from 0x4102 end at 0x41F1, which keeps ImageEnd at 0x4200. All 256 would reach
  // 0x4201 and move it to 0x4300.
  ASSERT_EQ(img.LoadHexText(HexFor(0x4102, std::vector<uint8_t>(d.begin(), d.begin() + 240))), 0);
  ASSERT_EQ(img.ImageMin(), 0x4102u);
  ASSERT_EQ(img.ImageEnd(), 0x4200u);
  PrepareResult r = PrepareLoadedImage(img, 0);
  ASSERT_TRUE(r.ready);
  EXPECT_TRUE(r.romAddressWarning);
  EXPECT_EQ(img.word(0x4102 + 20), 0x4200u - 0x4102u);
  // Words at 0x4102, 0x4106, ... the last one, at 0x41FE, reaches past ImageEnd.
  std::vector<uint8_t> bytes(0x4200 - 0x4102 + 2);
  img.copy(0x4102, bytes.data(), bytes.size());
  uint32_t sum = kChecksumSeed;
  // The copy was taken after stamping, so its word at 32 already holds the result. The file's
  // original word replaces it, as that is what the sum saw.
  for (std::size_t i = 0; i < bytes.size(); i += 4)
    sum ^= i == 32 ? Le32(&d[32]) : Le32(&bytes[i]);
  EXPECT_EQ(img.word(0x4102 + 32), sum);
}

struct MessageCase {
  const char* name;
  std::string hex;
  // Expected result of the load, which the test then passes on to the preparation.
  int load;
  std::vector<std::string> messages;
  bool ready;
};

class PrepareMessages : public ::testing::TestWithParam<MessageCase> {};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

TEST_P(PrepareMessages, ShowsTheTextsInOrder) {
  const MessageCase& c = GetParam();
  FirmwareImage img;
  const int load = img.LoadHexText(c.hex);
  ASSERT_EQ(load, c.load);
  // Read before preparing, since stamping would overwrite it. With no data loaded ImageMin is
  // 0x1FFFF, and the word there still lies inside the default 2 MiB image.
  const uint32_t lengthBefore = img.word(img.ImageMin() + 20);
  PrepareResult r = PrepareLoadedImage(img, load);
  EXPECT_EQ(r.messages, c.messages);
  EXPECT_EQ(r.ready, c.ready);
  if (!c.ready) {
    EXPECT_EQ(img.word(img.ImageMin() + 20), lengthBefore) << "nothing may be stamped";
  }
}

namespace {
// Takes the vector by value, so the caller's bytes stay as they were; i must be below its size.
std::vector<uint8_t> WithByte(std::vector<uint8_t> d, std::size_t i, uint8_t v) {
  d[i] = v;
  return d;
}
}  // namespace

// A load error ends with its one text, while a wrong start address adds a text and lets the checks
// continue. That is why the image with just an end record gets two texts: its ImageMin is not
// 0x4000 and it holds no signatures.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareMessages,
    ::testing::Values(
        MessageCase{"Good", HexFor(0x4000, FirmwareBytes(256)), 0, {}, true},
        MessageCase{"LoadError", HexFor(0x4000, FirmwareBytes(256), false), 1, {kTextLoadHexError}, false},
        MessageCase{"OnlyEndRecord", fwtest::Eof(), 0, {kTextRomAddressError, kTextInvalidFirmware}, false},
        MessageCase{"OtherStartWarnsAndGoesOn", HexFor(0x4800, FirmwareBytes(256)), 0, {kTextRomAddressError}, true},
        MessageCase{"FirstSignatureWrong", HexFor(0x4000, WithByte(FirmwareBytes(256), 15, 'X')), 0,
                    {kTextInvalidFirmware}, false},
        MessageCase{"SecondSignatureWrong", HexFor(0x4000, WithByte(FirmwareBytes(256), 63, 'X')), 0,
                    {kTextInvalidFirmware}, false},
        MessageCase{"SignaturesCaseMatters", HexFor(0x4000, WithByte(FirmwareBytes(256), 48, 'K')), 0,
                    {kTextInvalidFirmware}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrepareImage, MissingFileShowsLoadError) {
  FirmwareImage img;
  PrepareResult r = PrepareImage(img, ::testing::TempDir() + "no_such_file.hex");
  EXPECT_EQ(r.loadResult, 4);
  EXPECT_EQ(r.messages, std::vector<std::string>{kTextLoadHexError});
  EXPECT_FALSE(r.ready);
}

TEST(PrepareImage, TellsWhenTheFilesChecksumFieldIsNotZero) {
  // The field as the file has it, before the stamping; bytes the file leaves
  // out read 0xFF.
  std::vector<uint8_t> zero = fwtest::BootableFirmwareBytes(256, 4);
  std::vector<uint8_t> set = zero;
  set[32] = 0x78, set[33] = 0x56, set[34] = 0x34, set[35] = 0x12;
  std::vector<uint8_t> oneByte = zero;
  // Sets just the highest byte of the field, so a check that looked at the low bytes alone would
  // miss it.
  oneByte[35] = 0x01;
  // The records cover bytes 0 to 31 and 36 to 63, leaving out the four checksum bytes. Both
  // signatures are still present, so the image gets ready and the field reads 0xFFFFFFFF.
  std::string gap = fwtest::Ext(0x0800);
  gap += fwtest::Record(0, 0x4000, std::vector<uint8_t>(zero.begin(), zero.begin() + 32));
  gap += fwtest::Record(0, 0x4024, std::vector<uint8_t>(zero.begin() + 36, zero.begin() + 64));
  gap += fwtest::Eof();
  struct Case {
    const char* name;
    std::string hex;
    bool warn;
    uint32_t field;
  } cases[] = {
      {"Zero", HexFor(0x4000, zero), false, 0},
      {"Set", HexFor(0x4000, set), true, 0x12345678},
      {"HighByteOnly", HexFor(0x4000, oneByte), true, 0x01000000},
      {"LeftOutOfTheFile", gap, true, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareImage img;
    ASSERT_EQ(img.LoadHexText(c.hex), 0);
    PrepareResult r = PrepareLoadedImage(img, 0);
    ASSERT_TRUE(r.ready);
    EXPECT_EQ(r.checksumFieldNotZero, c.warn);
    // Must be the value from before stamping; by now the image itself holds the new checksum at
    // that place.
    EXPECT_EQ(r.fileChecksumField, c.field);
    EXPECT_TRUE(r.messages.empty()) << "a warning only, and not one of the fixed message boxes";
  }
}
