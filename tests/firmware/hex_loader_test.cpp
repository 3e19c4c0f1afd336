#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "firmware/firmware_image.h"
#include "test_support.h"

using namespace firmware;
using fwtest::Eof;
using fwtest::Ext;
using fwtest::RawRecord;
using fwtest::Record;

namespace {

std::vector<uint8_t> Bytes(std::size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

}  // namespace

TEST(HexToNumber, ReadsDigitsAndTreatsOthersAsZero) {
  struct Row {
    const char* text;
    int count;
    uint16_t value;
  } rows[] = {
      {"1A", 2, 0x1A}, {"ff", 2, 0xFF}, {"0801", 4, 0x0801}, {"FfFf", 4, 0xFFFF}, {"zz", 2, 0x00},
      {"1G", 2, 0x10}, {"G1", 2, 0x01}, {"12345", 5, 0x2345},  // kept to 16 bits
      {":1", 2, 0x01},
  };
  for (const Row& r : rows) EXPECT_EQ(HexToNumber(r.text, r.count), r.value) << r.text;
}

struct LoadCase {
  const char* name;
  std::string text;
  int code;
  uint32_t min;
  uint32_t end;
};

class HexLoad : public ::testing::TestWithParam<LoadCase> {};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

TEST_P(HexLoad, ResultAndBounds) {
  const LoadCase& c = GetParam();
  FirmwareImage img;
  EXPECT_EQ(img.LoadHexText(c.text), c.code);
  EXPECT_EQ(img.ImageMin(), c.min);
  EXPECT_EQ(img.ImageEnd(), c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexLoad,
    ::testing::Values(
        LoadCase{"NoEndRecordFailsWithDataStored", Ext(0x0800) + Record(0, 0x4000, Bytes(3)), 1, 0x4000, 0x4100},
        LoadCase{"EmptyText", "", 1, 0x1FFFF, 0},
        LoadCase{"ExtAddress0802", Ext(0x0802) + Record(0, 0x4000, Bytes(3)) + Eof(), 3, 0x1FFFF, 0},
        LoadCase{"ExtAddressFFFF", Record(0, 0x4000, Bytes(3)) + Ext(0xFFFF) + Eof(), 3, 0x4000, 0x4100},
        LoadCase{"OnlyEndRecord", Eof(), 0, 0x1FFFF, 0},
        LoadCase{"StartAt4000After0800", Ext(0x0800) + Record(0, 0x4000, Bytes(16)) + Eof(), 0, 0x4000, 0x4100},
        LoadCase{"DataBeforeAnyExtUsesBase0", Record(0, 0x1234, Bytes(1)) + Eof(), 0, 0x1234, 0x1300},
        LoadCase{"Ext0001LikeExt0801", Ext(0x0001) + Record(0, 0x0010, Bytes(1)) + Eof(), 0, 0x10010, 0x10100},
        LoadCase{"Ext0801", Ext(0x0801) + Record(0, 0x0010, Bytes(1)) + Eof(), 0, 0x10010, 0x10100},
        LoadCase{"Ext0000", Ext(0x0000) + Record(0, 0x0010, Bytes(1)) + Eof(), 0, 0x0010, 0x0100},
        LoadCase{"Ext0800AfterExt0801", Ext(0x0801) + Record(0, 0, Bytes(1)) + Ext(0x0800) + Record(0, 0x20, Bytes(1)) + Eof(),
                 0, 0x20, 0x10100},
        LoadCase{"LastByteAt4FFF", Record(0, 0x4FFF, Bytes(1)) + Eof(), 0, 0x4FFF, 0x5000},
        LoadCase{"LastByteAt5000", Record(0, 0x4F00, Bytes(1)) + Record(0, 0x5000, Bytes(1)) + Eof(), 0, 0x4F00, 0x5100},
        LoadCase{"TopOfBase10000", Ext(0x0801) + Record(0, 0xFFFF, Bytes(1)) + Eof(), 0, 0x1FFFF, 0x20000},
        LoadCase{"LinesAfterEndNotRead", Eof() + Ext(0x0802) + Record(0, 0x100, Bytes(1)), 0, 0x1FFFF, 0},
        LoadCase{"BadChecksumSkipped", ":0140000011AD\n" + Eof(), 0, 0x1FFFF, 0},
        LoadCase{"NoColonSkipped", "0140000011AE\n;0140000011AE\n" + Eof(), 0, 0x1FFFF, 0},
        LoadCase{"OtherTypesIgnored",
                 Record(2, 0, {0x10, 0x00}) + Record(3, 0, Bytes(4)) + Record(5, 0, Bytes(4)) + Record(0, 0x40, Bytes(1)) + Eof(),
                 0, 0x40, 0x100},
        LoadCase{"ShortLinesSkipped", ":00\n\n:\n" + Eof(), 0, 0x1FFFF, 0},
        LoadCase{"CrLfLineEnds", ":0140000011AE\r\n:01400000AA15\r\n:00000001FF\r\n", 0, 0x4000, 0x4100},
        // A 199-character line is read whole; the piece after it starts a new line.
        LoadCase{"PieceOf199ThenEndRecord", std::string(199, 'x') + Eof(), 0, 0x1FFFF, 0},
        LoadCase{"LongJunkLineHidesNothingAfterLf", std::string(150, 'x') + ":00000001FF\n", 1, 0x1FFFF, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexLoadBytes, GapsReadFFAndLaterRecordsOverwrite) {
  FirmwareImage img;
  ASSERT_EQ(img.LoadHexText(Ext(0x0800) + Record(0, 0x4000, {1, 2, 3, 4}) + Record(0, 0x4010, {9}) +
                            Record(0, 0x4002, {0xEE}) + Eof()),
            0);
  EXPECT_EQ(img.at(0x4000), 1);
  EXPECT_EQ(img.at(0x4001), 2);
  EXPECT_EQ(img.at(0x4002), 0xEE);
  EXPECT_EQ(img.at(0x4003), 4);
  for (uint32_t o = 0x4004; o < 0x4010; ++o) EXPECT_EQ(img.at(o), 0xFF) << o;
  EXPECT_EQ(img.at(0x4010), 9);
  for (uint32_t o = 0x4011; o < img.ImageEnd(); ++o) ASSERT_EQ(img.at(o), 0xFF) << o;
  EXPECT_EQ(img.at(0x3FFF), 0xFF);
}

TEST(HexLoadBytes, EachLoadStartsFromFF) {
  FirmwareImage img;
  ASSERT_EQ(img.LoadHexText(Record(0, 0x100, {0x12}) + Eof()), 0);
  ASSERT_EQ(img.LoadHexText(Record(0, 0x200, {0x34}) + Eof()), 0);
  EXPECT_EQ(img.at(0x100), 0xFF);
  EXPECT_EQ(img.at(0x200), 0x34);
  EXPECT_EQ(img.ImageMin(), 0x200u);
}

TEST(HexLoadBytes, ByteCountFieldIsNotUsed) {
  FirmwareImage img;
  ASSERT_EQ(img.LoadHexText(RawRecord(0x10, 0x4000, 0, {1, 2, 3, 4}) + RawRecord(0x01, 0x4100, 0, {5, 6, 7}) + Eof()),
            0);
  EXPECT_EQ(img.at(0x4003), 4);
  EXPECT_EQ(img.at(0x4004), 0xFF);
  EXPECT_EQ(img.at(0x4102), 7);
  EXPECT_EQ(img.ImageEnd(), 0x4200u);
}

TEST(HexLoadBytes, LinesAreReadIn199CharacterPieces) {
  // 94 data bytes make a record of exactly 199 characters: read whole.
  std::vector<uint8_t> d94 = Bytes(94, 0x20);
  std::string r94 = Record(0, 0x1000, d94);
  ASSERT_EQ(r94.size(), 200u);
  // 95 bytes make 201 characters: the first piece lacks the checksum pair and
  // fails its sum, the rest is too short: nothing is stored.
  std::vector<uint8_t> d95 = Bytes(95, 0x20);
  std::string r95 = Record(0, 0x2000, d95);
  ASSERT_NE(r95.substr(r95.size() - 3, 2), "00");

  FirmwareImage img;
  ASSERT_EQ(img.LoadHexText(r94 + r95 + Eof()), 0);
  EXPECT_EQ(img.ImageMin(), 0x1000u);
  EXPECT_EQ(img.at(0x1000 + 93), d94[93]);
  EXPECT_EQ(img.at(0x2000), 0xFF);
  EXPECT_EQ(img.ImageEnd(), 0x1100u);
}

TEST(HexLoadBytes, CrLfIsOneLineEndCharacter) {
  // ":00" with CR LF is a 4-character line (CR LF reads as LF) and is skipped;
  // were the CR counted, the line would pass as an empty record at offset 0.
  FirmwareImage img;
  EXPECT_EQ(img.LoadHexText(":00\r\n" + Record(0, 0x300, {0x77}) + Eof()), 0);
  EXPECT_EQ(img.ImageMin(), 0x300u);
  EXPECT_EQ(img.at(0x300), 0x77);
  // A CR that is not followed by LF stays a character of the line.
  EXPECT_EQ(img.LoadHexText(":00\r\r\n" + Eof()), 0);
  EXPECT_EQ(img.ImageMin(), 0u);
}

TEST(HexLoadBytes, RecordPastTheImageEndsWithCode2WithoutWritingOutside) {
  FirmwareImage small(0x10000);
  EXPECT_EQ(small.LoadHexText(Record(0, 0xFFF8, Bytes(16)) + Record(0, 0x100, {1}) + Eof()), 2);
  EXPECT_EQ(small.at(0xFFFF), 8);
  EXPECT_EQ(small.at(0x100), 0xFF);  // loading stopped at the failing record
  EXPECT_EQ(small.ImageEnd(), 0x10100u);

  // A record ending exactly at the end is still too far.
  EXPECT_EQ(small.LoadHexText(Record(0, 0xFFF0, Bytes(16)) + Eof()), 2);
  // With the full 2 MiB image the highest reachable byte is far below the end.
  FirmwareImage full;
  EXPECT_EQ(full.LoadHexText(Ext(0x0801) + Record(0, 0xFFFF, Bytes(94)) + Eof()), 0);
}

TEST(HexLoadFile, ReadsAFileAndReportsOpenFailures) {
  const std::string path = ::testing::TempDir() + "qor_fw_load.hex";
  {
    std::ofstream f(path, std::ios::binary);
    f << ":020000040800F2\r\n:0440000001020304B2\r\n:00000001FF\r\n";
  }
  FirmwareImage img;
  ASSERT_EQ(img.LoadHexFile(path), 0);
  EXPECT_EQ(img.ImageMin(), 0x4000u);
  EXPECT_EQ(img.ImageEnd(), 0x4100u);
  EXPECT_EQ(img.at(0x4003), 4);

  // A failed open resets ImageMin only; the image and ImageEnd stay.
  EXPECT_EQ(img.LoadHexFile(path + ".missing"), 4);
  EXPECT_EQ(img.ImageMin(), 0x1FFFFu);
  EXPECT_EQ(img.ImageEnd(), 0x4100u);
  EXPECT_EQ(img.at(0x4003), 4);
  EXPECT_EQ(img.LoadHexFile(""), 4);
  EXPECT_EQ(img.LoadHexFile(::testing::TempDir()), 4);
  std::remove(path.c_str());
}

TEST(HexLoadFile, LargeCrLfFileReadsLikeTheSameTextInMemory) {
  std::string lf = fwtest::HexFor(0x4000, fwtest::FirmwareBytes(0x8000));
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Put a CR as the last byte of the first 64 KiB read, so that its LF comes
  // with the next read.
  std::size_t cr = crlf.rfind('\r', 65535 - 10);
  const std::string prefix = std::string(65535 - cr - 2, 'x') + "\r\n";
  crlf = prefix + crlf;
  ASSERT_EQ(crlf[65535], '\r');
  ASSERT_EQ(crlf[65536], '\n');

  const std::string path = ::testing::TempDir() + "qor_fw_large.hex";
  std::ofstream(path, std::ios::binary) << crlf;
  FirmwareImage fromFile, fromText;
  ASSERT_EQ(fromFile.LoadHexFile(path), 0);
  ASSERT_EQ(fromText.LoadHexText(lf), 0);
  EXPECT_EQ(fromFile.ImageMin(), 0x4000u);
  EXPECT_EQ(fromFile.ImageEnd(), 0xC000u);
  EXPECT_TRUE(std::equal(fromFile.data(), fromFile.data() + fromFile.size(), fromText.data()));
  std::remove(path.c_str());
}

TEST(HexLoadRobustness, ArbitraryTextNeverWritesOutsideTheImage) {
  // Lines that pass the sum but are short or odd-sized, NUL bytes, junk.
  uint32_t x = 7;
  const char alphabet[] = ":0123456789ABCDEFaf\n\r\0x 04";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int len = 50 + round * 7;
    for (int i = 0; i < len; ++i) {
      x = x * 1103515245u + 12345u;
      text += alphabet[(x >> 16) % (sizeof alphabet - 1)];
    }
    text += ":0000\n:00000000\n:020000000000FE\n";
    FirmwareImage img(0x20000);
    const int code = img.LoadHexText(text);
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 3);
    EXPECT_LE(img.ImageEnd(), 0x20100u);
  }
}
