/*
 * Pins down the exact text of the gauge's lines, from number and unit suffix to the closing CR LF.
 * A test fills a LineConfig, builds a LineSource from it and asks for lines by index; no clock or
 * device takes part, so time enters only as the index times the period. The number formatter, the
 * name parsers and the script loader are also called directly. loadScript fills the list in the
 * LineConfig, which the LineSource then plays in place of a waveform.
 */
#include "gauge_model/gauge_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "sim_test_util.h"

namespace sim {
namespace {

// A row samples its wave at index * periodMs: index 25 at 100 ms is 2500 ms, a quarter of a 10000
// ms wave. Rows fill the fields by position, so a change of order here must be made in the table
// too.
struct ReadingCase {
  Unit unit;
  Shape shape;
  double amplitude, offset;
  uint32_t wavePeriodMs, periodMs;
  int decimals;
  uint64_t index;
  const char* line;
};

TEST(GaugeLines, ReadingLinesPerUnitAndWaveform) {
  // The ramp at index 9 stands at 900 of 1000 ms, so it gives -10 + 0.9 * 20 = 8; index 10 is a
  // full period and wraps to -10.
  const ReadingCase cases[] = {
      // Sine: offset at 0, crest at a quarter, trough at three quarters of the wave.
      {Unit::Bar, Shape::Sine, 50, 100, 10000, 100, 3, 0, "100.000BAR\r\n"},
      {Unit::Bar, Shape::Sine, 50, 100, 10000, 100, 3, 25, "150.000BAR\r\n"},
      {Unit::Bar, Shape::Sine, 50, 100, 10000, 100, 3, 50, "100.000BAR\r\n"},
      {Unit::Bar, Shape::Sine, 50, 100, 10000, 100, 3, 75, "50.000BAR\r\n"},
      // Ramp from offset - amplitude, back at the period's end.
      {Unit::Psi, Shape::Ramp, 10, 0, 1000, 100, 3, 0, "-10.000psi\r\n"},
      {Unit::Psi, Shape::Ramp, 10, 0, 1000, 100, 3, 5, "0.000psi\r\n"},
      {Unit::Psi, Shape::Ramp, 10, 0, 1000, 100, 3, 9, "8.000psi\r\n"},
      {Unit::Psi, Shape::Ramp, 10, 0, 1000, 100, 3, 10, "-10.000psi\r\n"},
      // Square: upper level in the first half, lower in the second.
      {Unit::Kgf, Shape::Square, 2, 1, 1000, 100, 1, 0, "3.0Kg/\r\n"},
      {Unit::Kgf, Shape::Square, 2, 1, 1000, 100, 1, 4, "3.0Kg/\r\n"},
      {Unit::Kgf, Shape::Square, 2, 1, 1000, 100, 1, 5, "-1.0Kg/\r\n"},
      // Triangle: up over the first half, down over the second.
      {Unit::MPa, Shape::Triangle, 1, 1, 1000, 250, 2, 0, "0.00MPa\r\n"},
      {Unit::MPa, Shape::Triangle, 1, 1, 1000, 250, 2, 1, "1.00MPa\r\n"},
      {Unit::MPa, Shape::Triangle, 1, 1, 1000, 250, 2, 2, "2.00MPa\r\n"},
      {Unit::MPa, Shape::Triangle, 1, 1, 1000, 250, 2, 3, "1.00MPa\r\n"},
      // Constants, including the gauge's own examples and rounding.
      {Unit::Bar, Shape::Constant, 5, -0.05, 1000, 100, 3, 7, "-0.050BAR\r\n"},
      {Unit::Psi, Shape::Constant, 0, 12.345, 1000, 100, 3, 0, "12.345psi\r\n"},
      {Unit::Psi, Shape::Constant, 0, 12.5, 1000, 100, 1, 0, "12.5psi\r\n"},
      {Unit::Bar, Shape::Constant, 0, 12.6, 1000, 100, 0, 0, "13BAR\r\n"},
      {Unit::MPa, Shape::Constant, 0, 1.234, 1000, 100, 3, 3, "1.234MPa\r\n"},
  };
  for (const auto& c : cases) {
    LineConfig cfg;
    cfg.unit = c.unit;
    // The amplitude is the distance from the offset to either extreme, not the full swing.
    // Constant ignores it: amplitude 5 with offset -0.05 still reads -0.050.
    cfg.wave = Waveform{c.shape, c.amplitude, c.offset, c.wavePeriodMs};
    cfg.periodMs = c.periodMs;
    cfg.decimals = c.decimals;
    // A new source is asked straight for the index, so no earlier reading has to be produced
    // first.
    EXPECT_EQ(LineSource(cfg).readingLine(c.index), c.line)
        << shapeName(c.shape) << " " << unitSuffix(c.unit) << " index " << c.index;
  }
}

// The sign is settled after rounding, which is why -0.0004 loses it and -0.0006 keeps it. A half
// such as 0.5 goes up to 1, where rounding to even would give 0, and NaN prints as zero.
TEST(GaugeLines, NumberFormatting) {
  struct {
    double v;
    int decimals;
    const char* text;
  } cases[] = {
      {0.0, 3, "0.000"},       {-0.0004, 3, "0.000"},  // rounds to zero: no sign
      {-0.0006, 3, "-0.001"},  {0.0005, 3, "0.001"},   {-7, 2, "-7.00"},
      {1234.5678, 6, "1234.567800"}, {0.5, 0, "1"},    {-12.04, 1, "-12.0"},
      {65535.0, 3, "65535.000"}, {std::nan(""), 3, "0.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.v, c.decimals), c.text) << c.v << " / " << c.decimals;
}

// The blank is a fixed prefix, not padding to a width: 25 gets one blank just as 400 does.
TEST(GaugeLines, RangeLineIsABlankTheRangeAndMeter) {
  EXPECT_EQ(rangeLine(400), " 400METER\r\n");
  EXPECT_EQ(rangeLine(25), " 25METER\r\n");
  LineConfig cfg;
  cfg.rangeBar = 700;
  EXPECT_EQ(LineSource(cfg).rangeLine(), " 700METER\r\n");
}

// Case is ignored, and an unknown name gives a result that tests false.
TEST(GaugeLines, UnitAndShapeNames) {
  EXPECT_EQ(parseUnit("bar"), Unit::Bar);
  EXPECT_EQ(parseUnit("PSI"), Unit::Psi);
  EXPECT_EQ(parseUnit("kg"), Unit::Kgf);
  EXPECT_EQ(parseUnit("MPa"), Unit::MPa);
  EXPECT_FALSE(parseUnit("kpa"));
  EXPECT_EQ(parseShape("triangle"), Shape::Triangle);
  EXPECT_EQ(parseShape("Constant"), Shape::Constant);
  EXPECT_FALSE(parseShape("saw"));
}

TEST(GaugeLines, ScriptIsPlayedInALoop) {
  simtest::TempDir dir;
  const std::string path = dir.file("script.txt");
  {
    // Binary mode keeps the mixed line ends as written, and the inner scope closes the file before
    // loadScript reads it.
    std::ofstream f(path, std::ios::binary);
    f << "# readings for a test\n12.5psi\r\n\n-0.050BAR\n 400METER";  // no final newline
  }
  LineConfig cfg;
  std::string error;
  ASSERT_TRUE(loadScript(path, &cfg.script, &error)) << error;
  // The comment, the empty line and the CR are gone, but the leading blank of the last line is
  // kept.
  EXPECT_EQ(cfg.script, (std::vector<std::string>{"12.5psi", "-0.050BAR", " 400METER"}));
  LineSource src(cfg);
  EXPECT_EQ(src.readingLine(0), "12.5psi\r\n");
  EXPECT_EQ(src.readingLine(2), " 400METER\r\n");
  EXPECT_EQ(src.readingLine(3), "12.5psi\r\n");
  // 3001 % 3 is 1, the second line.
  EXPECT_EQ(src.readingLine(3001), "-0.050BAR\r\n");
}

TEST(GaugeLines, ScriptErrors) {
  simtest::TempDir dir;
  std::vector<std::string> lines{"kept"};
  std::string error;
  EXPECT_FALSE(loadScript(dir.file("missing.txt"), &lines, &error));
  EXPECT_NE(error.find("missing.txt"), std::string::npos);
  const std::string onlyComments = dir.file("comments.txt");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the load.
  std::ofstream(onlyComments) << "# nothing\n\n";
  error.clear();
  EXPECT_FALSE(loadScript(onlyComments, &lines, &error));
  EXPECT_FALSE(error.empty());
  // Neither failed load touched the caller's list.
  EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace sim
