// Text lines of the simulated KTR18 gauge: the range line it sends after power-on
// and the reading lines, generated from a waveform or played from a script.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The unit a reading line carries, by its three-letter suffix.
enum class Unit { Bar, Psi, Kgf, MPa };

// "BAR", "psi", "Kg/", "MPa".
const char* unitSuffix(Unit u);
// Accepts bar, psi, kg, mpa (any case) and the suffixes themselves.
std::optional<Unit> parseUnit(const std::string& name);

enum class Shape { Sine, Ramp, Triangle, Square, Constant };

const char* shapeName(Shape s);
std::optional<Shape> parseShape(const std::string& name);

// Every shape swings between offset - amplitude and offset + amplitude over one
// period (the constant stays at offset):
//   sine      offset + amplitude * sin(2 pi t / period)
//   ramp      rises linearly from offset - amplitude, drops back at the period's end
//   triangle  rises over the first half, falls over the second
//   square    offset + amplitude in the first half, offset - amplitude in the second
struct Waveform {
  Shape shape = Shape::Sine;
  double amplitude = 50.0;
  double offset = 100.0;
  uint32_t periodMs = 10000;  // at least 1

  double valueAt(uint64_t tMs) const;
};

// A number as the gauge prints it: an optional "-", the integer part, and when
// decimals > 0 a point and exactly that many digits. The value is rounded to
// the last digit first, so a value that rounds to zero prints without a sign.
// decimals is 0 to 6; |value| must stay below 1e12.
std::string formatNumber(double value, int decimals);

// " <range>METER\r\n": a blank, the full-scale range in bar, "METER", CR LF.
std::string rangeLine(uint32_t rangeBar);

// Reads a script of reading lines: one line of the file per reading line, sent
// as it stands with CR LF appended (a CR LF or LF ending in the file is removed
// first). Empty lines and lines starting with '#' are skipped. Fails when the
// file cannot be read or holds no line to send.
bool loadScript(const std::string& path, std::vector<std::string>* lines, std::string* error);

// The gauge's line generator.
struct LineConfig {
  uint32_t rangeBar = 400;
  Unit unit = Unit::Bar;
  int decimals = 3;
  uint32_t periodMs = 100;  // time between readings, at least 1
  Waveform wave;
  std::vector<std::string> script;  // when not empty, played in a loop instead of the waveform
};

class LineSource {
 public:
  explicit LineSource(LineConfig cfg) : cfg_(std::move(cfg)) {}
  const LineConfig& config() const { return cfg_; }
  std::string rangeLine() const { return sim::rangeLine(cfg_.rangeBar); }
  // Reading number index after power-on (0 for the first): the waveform taken at
  // index * periodMs, or script line index modulo the script's length, with CR LF.
  std::string readingLine(uint64_t index) const;

 private:
  LineConfig cfg_;
};

}  // namespace sim
