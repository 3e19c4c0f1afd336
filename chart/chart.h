// The pressure chart: vertical scale, axis labels, live and replayed traces
// and the trigger line, drawn onto two canvases.
//
//   image  - the ImageUp overlay (945 x 700, white shows the grid through);
//            what is drawn there stays until the next ClearChart.
//   window - the main window's canvas, 32 pixels above the images; live
//            segments go there and vanish at the next window refresh.
//
// The chart owns only its scale (ScaleDivisor) and the zoom factor; every
// other value it reads belongs to the main window and comes in as an argument.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "chart/canvas.h"

namespace chart {

// Geometry shared by the pictures, in image coordinates (y downward).
inline constexpr int kImageWidth = 945;  // ImageUp bitmap
inline constexpr int kImageHeight = 700;
inline constexpr int kOriginX = 46;       // x of sample 0; sample i at 46 + i
inline constexpr int kZeroY = 606;        // y of height 0 on the image
inline constexpr int kWindowZeroY = 638;  // y of height 0 on the window canvas
inline constexpr int kPlotPixels = 606;   // pixels that ScaleDivisor psi span
inline constexpr int kMinHeight = -63;    // clamped heights: y = 669 ...
inline constexpr int kMaxHeight = 606;    // ... up to y = 0

// Clamps a pixel height to -63..606.
int32_t ClampHeight(int32_t height);
// Clamps a 64-bit intermediate to the int32 range.
int32_t Saturate(int64_t v);

// The values the pressure scale is built from.
struct ScaleInputs {
  int32_t fullScalePsi = 6381;  // FullScalePsi
  int32_t meterRangeBar = 400;  // MeterRangeBar
  int unitIndex = 2;            // display unit, 1 Bar .. 5 Kpa
};

// Whole psi to thousandths of the display unit (the units library's
// PsiToUnitMilli), used for the tick labels.
using ToUnitMilli = std::function<uint64_t(uint64_t psi, int displayUnit)>;

class Chart {
 public:
  // toUnitMilli labels the scale ticks (units::PsiToUnitMilli when empty);
  // refreshWindow repaints the main window at once (dropping the live
  // segments) and is called first by ResetChart.
  explicit Chart(ToUnitMilli toUnitMilli = {}, std::function<void()> refreshWindow = {});

  void setRefreshWindow(std::function<void()> refreshWindow) { refreshWindow_ = std::move(refreshWindow); }

  int32_t scaleDivisor() const { return scaleDivisor_; }
  int zoomFactor() const { return zoomFactor_; }
  // The zoom keys are the only writer in the program; values outside 1..32
  // are brought into that range.
  void setZoomFactor(int zoom);

  // Height in pixels above the zero line for a pressure in whole psi:
  // psi * 606 / ScaleDivisor, truncated toward zero. A ScaleDivisor of 0 is
  // first replaced (and kept) by fullScalePsi; if that is 0 too the height is
  // 0. Heights beyond 32 bits are saturated.
  int32_t PsiToPixels(int32_t psi, int32_t fullScalePsi);

  // Fills the whole image white with a solid white brush, which stays set.
  void ClearChart(Canvas& image) const;
  // Sets ScaleDivisor for the current zoom and draws the four Y ticks and
  // their labels in grey.
  void DrawPressureScale(Canvas& image, const ScaleInputs& scale);
  // Draws the nine X labels in grey; raises a periodFactor below 1 to 1.
  static void DrawTimeLabels(Canvas& image, int32_t& periodFactor);
  // Window refresh, ClearChart, DrawPressureScale, DrawTimeLabels, then the
  // window pen to yellow.
  void ResetChart(Canvas& image, Canvas& window, const ScaleInputs& scale, int32_t& periodFactor);

  // One segment of the running record on the window canvas with its current
  // pen; the heights come in clamped already.
  static void DrawLiveSegment(Canvas& window, int32_t prevIndex, int32_t prevHeight, int32_t newIndex,
                              int32_t newHeight);
  // The trace polyline of the first count samples on the image with its
  // current pen, heights clamped. Only the move happens for count 0 or 1.
  // Samples beyond the end of sampleValues are not read.
  void DrawTrace(Canvas& image, std::span<const int32_t> sampleValues, int32_t count, int32_t fullScalePsi);
  // The last finished run in lime over what the image already holds.
  void ReplayTrace(Canvas& image, std::span<const int32_t> sampleValues, int32_t lastRunSamples,
                   int32_t fullScalePsi);
  // The purple line across the image at the trigger level (whole psi of the
  // thousandths given); clamp keeps it inside the plot.
  void DrawTriggerLine(Canvas& image, uint32_t triggerLevelMilliPsi, int32_t fullScalePsi, bool clamp);

 private:
  ToUnitMilli toUnitMilli_;
  std::function<void()> refreshWindow_;
  int32_t scaleDivisor_ = 1;
  int zoomFactor_ = 1;
};

}  // namespace chart
