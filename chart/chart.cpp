#include "chart/chart.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/control.h"
#include "units/units.h"

namespace chart {

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

namespace {

// Image (or window) y of a height above the zero line at zeroY.
int YOf(int zeroY, int32_t height) { return Saturate(int64_t{zeroY} - height); }

// Truncates toward zero and keeps the low 32 bits, like the fixed-point
// arithmetic everywhere else in the program.
uint32_t TruncLow32(long double v) {
  // Out-of-range values cannot come from 32-bit inputs and factors of this
  // size; the guard keeps the conversion defined all the same.
  constexpr long double kLimit = 9.2e18L;
  if (!(v > -kLimit && v < kLimit)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(v));
}

constexpr long double kScaleMargin = static_cast<long double>(1.05);
constexpr long double kPsiPerBar = static_cast<long double>(14.503774);

}  // namespace

int32_t ClampHeight(int32_t height) { return std::clamp(height, kMinHeight, kMaxHeight); }

Chart::Chart(ToUnitMilli toUnitMilli, std::function<void()> refreshWindow)
    : toUnitMilli_(std::move(toUnitMilli)), refreshWindow_(std::move(refreshWindow)) {
  if (!toUnitMilli_) toUnitMilli_ = units::PsiToUnitMilli;
}

void Chart::setZoomFactor(int zoom) { zoomFactor_ = std::clamp(zoom, 1, 32); }

int32_t Chart::PsiToPixels(int32_t psi, int32_t fullScalePsi) {
  if (scaleDivisor_ == 0) scaleDivisor_ = fullScalePsi;
  // A gauge that reported a full scale of 0 has no scale at all: everything
  // sits on the zero line.
  if (scaleDivisor_ == 0) return 0;
  return Saturate(int64_t{psi} * kPlotPixels / scaleDivisor_);
}

void Chart::ClearChart(Canvas& image) const {
  image.SetBrushColour(platform::colour::White);
  image.FillRect(0, 0, kImageWidth, kImageHeight);
}

void Chart::DrawPressureScale(Canvas& image, const ScaleInputs& scale) {
  scaleDivisor_ = scale.fullScalePsi / zoomFactor_;
  scaleDivisor_ = static_cast<int32_t>(TruncLow32(static_cast<long double>(scaleDivisor_) * kScaleMargin));

  // A quarter of the zoomed range in psi, rounded up to the next whole psi.
  uint32_t step = TruncLow32(static_cast<long double>(scale.meterRangeBar) * kPsiPerBar /
                             static_cast<long double>(zoomFactor_));
  step = (step + 3u) / 4u;

  image.SetPenColour(platform::colour::Gray);
  image.SetFontColour(platform::colour::Gray);
  for (uint32_t k = 1; k <= 4; ++k) {
    const uint32_t tick = step * k;
    const int32_t p = PsiToPixels(static_cast<int32_t>(tick), scale.fullScalePsi);
    image.MoveTo(21, YOf(kZeroY, p));
    image.LineTo(41, YOf(kZeroY, p));
    image.PutText(16, YOf(590, p), std::to_string(toUnitMilli_(tick, scale.unitIndex) / 1000u));
  }
}

void Chart::DrawTimeLabels(Canvas& image, int32_t& periodFactor) {
  image.SetPenColour(platform::colour::Gray);
  image.SetFontColour(platform::colour::Gray);
  if (periodFactor < 1) periodFactor = 1;
  for (int i = 1; i <= 9; ++i) {
    // Readings that 100 * i stored samples span.
    const int64_t readings = int64_t{i} * periodFactor * 100;
    image.PutText(100 * i + 21, 678, std::to_string(readings));
  }
}

void Chart::ResetChart(Canvas& image, Canvas& window, const ScaleInputs& scale, int32_t& periodFactor) {
  if (refreshWindow_) refreshWindow_();
  ClearChart(image);
  DrawPressureScale(image, scale);
  DrawTimeLabels(image, periodFactor);
  window.SetPenColour(platform::colour::Yellow);
}

void Chart::DrawLiveSegment(Canvas& window, int32_t prevIndex, int32_t prevHeight, int32_t newIndex,
                            int32_t newHeight) {
  window.MoveTo(Saturate(int64_t{prevIndex} + kOriginX), YOf(kWindowZeroY, prevHeight));
  window.LineTo(Saturate(int64_t{newIndex} + kOriginX), YOf(kWindowZeroY, newHeight));
}

void Chart::DrawTrace(Canvas& image, std::span<const int32_t> sampleValues, int32_t count,
                      int32_t fullScalePsi) {
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(sampleValues.size()));
  // The first point is computed even when there is nothing to draw: it may
  // settle a ScaleDivisor of 0.
  const int32_t first = sampleValues.empty() ? 0 : sampleValues[0];
  image.MoveTo(kOriginX, YOf(kZeroY, ClampHeight(PsiToPixels(first, fullScalePsi))));
  for (int64_t i = 1; i < n; ++i) {
    const int32_t h = ClampHeight(PsiToPixels(sampleValues[static_cast<size_t>(i)], fullScalePsi));
    image.LineTo(static_cast<int>(kOriginX + i), YOf(kZeroY, h));
  }
}

void Chart::ReplayTrace(Canvas& image, std::span<const int32_t> sampleValues, int32_t lastRunSamples,
                        int32_t fullScalePsi) {
  image.SetPenColour(platform::colour::Lime);
  DrawTrace(image, sampleValues, lastRunSamples, fullScalePsi);
}

void Chart::DrawTriggerLine(Canvas& image, uint32_t triggerLevelMilliPsi, int32_t fullScalePsi, bool clamp) {
  image.SetPenColour(platform::colour::Purple);
  // At most 4294967 psi, well inside 32 bits.
  int32_t p = PsiToPixels(static_cast<int32_t>(triggerLevelMilliPsi / 1000u), fullScalePsi);
  if (clamp) p = ClampHeight(p);
  image.MoveTo(kOriginX, YOf(kZeroY, p));
  image.LineTo(kImageWidth + 1, YOf(kZeroY, p));
}

}  // namespace chart
