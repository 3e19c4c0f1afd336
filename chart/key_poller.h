// The arrow keys of the chart, polled once per Timer1 tick: Up and Down
// change the vertical zoom when released after a long enough press, Left and
// Right move the inspection cursor over the samples of the last finished run.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chart/chart.h"
#include "platform/keys.h"

namespace chart {

// What a zoom change redraws, and the shared values that redraw reads.
struct ZoomRedraw {
  Canvas& image;   // ImageUp
  Canvas& window;  // the main window's canvas
  ScaleInputs scale;
  int32_t& periodFactor;   // raised to 1 by the time labels
  bool triggerPageActive;  // the mode notebook shows the trigger page
  uint32_t triggerLevelMilliPsi;
  std::span<const int32_t> sampleValues;
  int32_t sampleCount;  // samples of the run in progress, 0 when idle
  int32_t lastRunSamples;
};

// Where the cursor panel and its label go after a cursor poll.
struct CursorView {
  int32_t panelLeft = 0;  // left edge of CursorPanel (CursorX)
  std::string caption;    // LabelShow: "<sample text>\n<index> sec"
  int32_t labelTop = 0;   // 594 - clamped height of the sample
  int32_t labelLeft = 0;  // CursorX + 2
  bool operator==(const CursorView&) const = default;
};

// The chart's area on the window: its pictures, 945 x 700 pixels, stand 32
// pixels below the top of the client area, and the mode tabs (33 pixels high)
// cover their first row.
inline constexpr int kTabStripHeight = 33;
inline constexpr int kChartAreaLeft = 0;
inline constexpr int kChartAreaTop = kTabStripHeight;
inline constexpr int kChartAreaRight = kChartAreaLeft + kImageWidth;                  // exclusive
inline constexpr int kChartAreaBottom = kWindowZeroY - kZeroY + kImageHeight;  // exclusive

// Where the cursor's label of the given size goes: at the poll's place
// (right of the cursor, 44 pixels above the sample) as far as the chart's area
// allows. A label that would reach past the chart's right edge stands left of
// the cursor instead; one that would reach above the chart's top (a sample
// above the plot) or below its bottom is moved inside. It never covers the
// tabs above the chart nor the buttons right of it.
struct LabelPlace {
  int32_t left = 0, top = 0;
  bool operator==(const LabelPlace&) const = default;
};
LabelPlace PlaceCursorLabel(const CursorView& view, int width, int height);

class KeyPoller {
 public:
  // Ticks a zoom key must have been counted beyond its first one, and the
  // ticks after which a held cursor key repeats.
  static constexpr int32_t kZoomTicks = 5;
  static constexpr int32_t kCursorRepeatTicks = 60;
  // Window x of the cursor at sample 0.
  static constexpr int32_t kCursorOrigin = 45;

  // One tick of the zoom keys. On a change of the zoom factor the chart is
  // reset and redrawn: the clamped trigger line on the trigger page, then the
  // run in progress in yellow or else the last finished run in lime. Returns
  // true when the zoom factor changed (its caption then shows
  // chart.zoomFactor()).
  bool PollZoomKeys(platform::KeyState& keys, Chart& chart, const ZoomRedraw& redraw);

  // One tick of the cursor keys, to be called only while the cursor panel is
  // shown. Samples beyond the given texts or values read as "" and 0.
  CursorView PollCursorKeys(platform::KeyState& keys, Chart& chart,
                            const std::vector<std::string>& sampleTexts,
                            std::span<const int32_t> sampleValues, int32_t lastRunSamples,
                            int32_t fullScalePsi);

  // The start/stop button puts the cursor back on sample 0.
  void setCursorX(int32_t x) { cursorX_ = x; }
  int32_t cursorX() const { return cursorX_; }
  int zoomKey() const { return zoomKey_; }
  int32_t zoomKeyCount() const { return zoomKeyCount_; }
  bool keyHeld() const { return keyHeld_; }
  int32_t leftCount() const { return leftCount_; }
  int32_t rightCount() const { return rightCount_; }

 private:
  int zoomKey_ = 0;  // 0 none, 1 Up, 2 Down
  int32_t zoomKeyCount_ = 0;
  bool keyHeld_ = false;
  int32_t leftCount_ = 0;
  int32_t rightCount_ = 0;
  int32_t cursorX_ = 0;
};

}  // namespace chart
