// The simulated gauge the program starts with --demo: the same gauge on both
// systems, built in on Windows (GaugeSerialPort) and run as qor-gauge-sim
// with these settings on Linux.
#pragma once

#include "gauge_model/gauge_lines.h"

namespace sim {

// Milliseconds between two readings of the demo gauge: four a second. Even
// the longest record period (60: one sample every fourth reading) then has
// its first sample within a second of Start, well inside the two seconds the
// run's watchdog waits for it, and every later one within a tenth of its wait.
inline constexpr int kDemoReadingPeriodMs = 250;

// What it reads: a slow sine in bar, 30 to 270 bar once a minute, on a gauge
// of the default 400 bar range.
inline constexpr int kDemoRangeBar = 400;
inline constexpr double kDemoOffsetBar = 150;
inline constexpr double kDemoAmplitudeBar = 120;
inline constexpr int kDemoWavePeriodMs = 60000;

// The lines of the demo gauge: its range, and the sine above at its reading
// rate.
LineConfig DemoGaugeLines();

}  // namespace sim
