/*
 * Builds the text a simulated gauge sends: readings computed from a waveform or taken from a
 * script, each ended with CR LF. LineSource turns a reading index into a time, the waveform turns
 * the time into a value, and the number and unit suffix are appended. A reading depends on its
 * index and the configuration alone, so asking for the same index again gives the same line.
 */
#include "gauge_model/gauge_lines.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <numbers>

namespace sim {

namespace {
std::string lower(std::string s) {
  // The cast matters because tolower is undefined for a negative char, which a byte of 0x80 or
  // above can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

const char* unitSuffix(Unit u) {
  switch (u) {
    case Unit::Bar: return "BAR";
    case Unit::Psi: return "psi";
    case Unit::Kgf: return "Kg/";
    case Unit::MPa: return "MPa";
  }
  return "BAR";
}

std::optional<Unit> parseUnit(const std::string& name) {
  const std::string n = lower(name);
  if (n == "bar") return Unit::Bar;
  if (n == "psi") return Unit::Psi;
  if (n == "kg" || n == "kg/" || n == "kgf" || n == "kg/cm2") return Unit::Kgf;
  if (n == "mpa") return Unit::MPa;
  return std::nullopt;
}

const char* shapeName(Shape s) {
  switch (s) {
    case Shape::Sine: return "sine";
    case Shape::Ramp: return "ramp";
    case Shape::Triangle: return "triangle";
    case Shape::Square: return "square";
    case Shape::Constant: return "constant";
  }
  return "sine";
}

std::optional<Shape> parseShape(const std::string& name) {
  const std::string n = lower(name);
  for (Shape s : {Shape::Sine, Shape::Ramp, Shape::Triangle, Shape::Square, Shape::Constant})
    if (n == shapeName(s)) return s;
  return std::nullopt;
}

double Waveform::valueAt(uint64_t tMs) const {
  // A period of 0 counts as 1, so the modulo below cannot divide by zero.
  const uint64_t period = periodMs ? periodMs : 1;
  const double phase = static_cast<double>(tMs % period) / static_cast<double>(period);  // [0, 1)
  switch (shape) {
    case Shape::Sine: return offset + amplitude * std::sin(2.0 * std::numbers::pi * phase);
    case Shape::Ramp: return offset - amplitude + 2.0 * amplitude * phase;
    case Shape::Triangle:
      // Both halves meet at offset + amplitude: with offset 100 and amplitude 50, phase 0.25 gives
      // 100, 0.5 gives 150 and 0.75 gives 100 again.
      return phase < 0.5 ? offset - amplitude + 4.0 * amplitude * phase
                         : offset + 3.0 * amplitude - 4.0 * amplitude * phase;
    case Shape::Square: return phase < 0.5 ? offset + amplitude : offset - amplitude;
    case Shape::Constant: return offset;
  }
  return offset;
}

std::string formatNumber(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 6) decimals = 6;
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  if (!std::isfinite(value)) value = 0.0;
  // Keep the scaled value well inside 64 bits.
  const double limit = 9.0e17 / static_cast<double>(scale);
  if (value > limit) value = limit;
  if (value < -limit) value = -limit;
  // Works on one rounded integer so that carries and the sign come out right: 1.05 with 3 decimals
  // becomes 1050 and prints "1.050", while -0.0004 becomes 0 and prints "0.000".
  const int64_t scaled = std::llround(value * static_cast<double>(scale));
  const uint64_t mag = scaled < 0 ? static_cast<uint64_t>(-scaled) : static_cast<uint64_t>(scaled);
  std::string out = scaled < 0 ? "-" : "";
  out += std::to_string(mag / static_cast<uint64_t>(scale));
  if (decimals > 0) {
    std::string frac = std::to_string(mag % static_cast<uint64_t>(scale));
    out += '.';
    // The remainder is below scale, so frac has at most decimals digits and the subtraction cannot
    // wrap.
    out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
    out += frac;
  }
  return out;
}

std::string rangeLine(uint32_t rangeBar) { return " " + std::to_string(rangeBar) + "METER\r\n"; }

bool loadScript(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read script file " + path;
    return false;
  }
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // Stripping the CR first means a line holding only CR LF counts as empty and is skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  // The loop also ends at a normal end of file; bad() singles out a read error, and *lines stays
  // untouched on failure.
  if (in.bad()) {
    if (error) *error = "error reading script file " + path;
    return false;
  }
  if (out.empty()) {
    if (error) *error = "script file " + path + " holds no line to send";
    return false;
  }
  *lines = std::move(out);
  return true;
}

std::string LineSource::readingLine(uint64_t index) const {
  if (!cfg_.script.empty()) return cfg_.script[index % cfg_.script.size()] + "\r\n";
  const uint64_t period = cfg_.periodMs ? cfg_.periodMs : 1;
  // With the default settings, index 25 is 2500 ms, a quarter of the wave, and gives "150.000BAR".
  return formatNumber(cfg_.wave.valueAt(index * period), cfg_.decimals) + unitSuffix(cfg_.unit) + "\r\n";
}

}  // namespace sim
