// Shared helpers of the chart tests.
#pragma once
#include <cstdint>

#include "units/units.h"

namespace chart_test {

inline constexpr int kBar = units::kBar, kPsi = units::kPsi, kMpa = units::kMpa;

// FullScalePsi of the ranges used here: trunc(bar x 14.503774 x 1.1).
inline constexpr int32_t kFullScale400 = 6381, kFullScale10 = 159, kFullScale1 = 15;

}  // namespace chart_test
