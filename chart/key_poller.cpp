#include "chart/key_poller.h"

#include <algorithm>
#include <limits>

#include "platform/control.h"

namespace chart {

namespace {

using platform::ArrowKey;

// Counts of ticks stop at the top instead of wrapping.
void Count(int32_t& n) {
  if (n < std::numeric_limits<int32_t>::max()) ++n;
}

}  // namespace

bool KeyPoller::PollZoomKeys(platform::KeyState& keys, Chart& chart, const ZoomRedraw& redraw) {
  if (keys.query(ArrowKey::Up).down) {
    if (zoomKey_ == 1) {
      Count(zoomKeyCount_);
    } else {
      zoomKeyCount_ = 0;
      zoomKey_ = 1;
    }
    return false;
  }
  if (keys.query(ArrowKey::Down).down) {
    if (zoomKey_ == 2) {
      Count(zoomKeyCount_);
    } else {
      zoomKeyCount_ = 0;
      zoomKey_ = 2;
    }
    return false;
  }

  bool changed = false;
  if (zoomKeyCount_ > kZoomTicks) {
    const int old = chart.zoomFactor();
    int zoom = old;
    if (zoomKey_ == 1) {
      if (zoom < 30) zoom *= 2;
    } else if (zoomKey_ == 2) {
      zoom = (zoom + 1) / 2;
    }
    if (zoom != old) {
      changed = true;
      chart.setZoomFactor(zoom);
      chart.ResetChart(redraw.image, redraw.window, redraw.scale, redraw.periodFactor);
      if (redraw.triggerPageActive)
        chart.DrawTriggerLine(redraw.image, redraw.triggerLevelMilliPsi, redraw.scale.fullScalePsi, true);
      if (redraw.sampleCount != 0) {
        redraw.image.SetPenColour(platform::colour::Yellow);
        chart.DrawTrace(redraw.image, redraw.sampleValues, redraw.sampleCount, redraw.scale.fullScalePsi);
      } else {
        chart.ReplayTrace(redraw.image, redraw.sampleValues, redraw.lastRunSamples, redraw.scale.fullScalePsi);
      }
    }
  }
  zoomKeyCount_ = 0;
  zoomKey_ = 0;
  return changed;
}

CursorView KeyPoller::PollCursorKeys(platform::KeyState& keys, Chart& chart,
                                     const std::vector<std::string>& sampleTexts,
                                     std::span<const int32_t> sampleValues, int32_t lastRunSamples,
                                     int32_t fullScalePsi) {
  if (keys.query(ArrowKey::Left).down) {
    keyHeld_ = true;
    Count(leftCount_);
  } else if (keys.query(ArrowKey::Right).down) {
    keyHeld_ = true;
    Count(rightCount_);
  } else if (keys.query(ArrowKey::Left).idle() && keys.query(ArrowKey::Right).idle()) {
    keyHeld_ = false;
  }

  int64_t x = cursorX_;
  if (keyHeld_) {
    // Auto-repeat while held long enough.
    if (rightCount_ > kCursorRepeatTicks) {
      ++x;
    } else if (leftCount_ > kCursorRepeatTicks) {
      --x;
    }
  } else if (rightCount_ != 0) {
    // One step on release, whatever the length of the press.
    ++x;
    rightCount_ = 0;
  } else if (leftCount_ != 0) {
    --x;
    leftCount_ = 0;
  }

  // Keep the cursor on the samples of the run; the first sample wins over the
  // last so that the index never goes below 0.
  const int64_t last = int64_t{lastRunSamples} + kCursorOrigin - 1;
  if (x > last) x = last;
  if (x < kCursorOrigin) x = kCursorOrigin;
  cursorX_ = Saturate(x);

  const auto index = static_cast<uint64_t>(cursorX_ - kCursorOrigin);
  CursorView view;
  view.panelLeft = cursorX_;
  view.caption = (index < sampleTexts.size() ? sampleTexts[index] : std::string()) + "\n" +
                 std::to_string(index) + " sec";
  const int32_t value = index < sampleValues.size() ? sampleValues[index] : 0;
  const int32_t h = ClampHeight(chart.PsiToPixels(value, fullScalePsi));
  view.labelTop = 594 - h;
  view.labelLeft = Saturate(int64_t{cursorX_} + 2);
  return view;
}

LabelPlace PlaceCursorLabel(const CursorView& view, int width, int height) {
  const int64_t w = std::max(width, 0), h = std::max(height, 0);
  int64_t left = view.labelLeft;
  // The cursor line stands at panelLeft and the sample's point one pixel
  // right of it: on the left side the label keeps the same gap.
  if (left + w > kChartAreaRight) left = int64_t{view.panelLeft} - 1 - w;
  left = std::clamp<int64_t>(left, kChartAreaLeft, std::max<int64_t>(kChartAreaLeft, kChartAreaRight - w));
  int64_t top = view.labelTop;
  top = std::clamp<int64_t>(top, kChartAreaTop, std::max<int64_t>(kChartAreaTop, kChartAreaBottom - h));
  return {Saturate(left), Saturate(top)};
}

}  // namespace chart
