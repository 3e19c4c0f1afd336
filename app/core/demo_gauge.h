// The simulated gauge the program starts with --demo.
#pragma once

namespace app {

// Milliseconds between two readings of the demo gauge: four a second. Even
// the longest record period (60: one sample every fourth reading) then has
// its first sample within a second of Start, well inside the two seconds the
// run's watchdog waits for it, and every later one within a tenth of its wait.
inline constexpr int kDemoReadingPeriodMs = 250;

}  // namespace app
