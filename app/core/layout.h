// Where the window's labels and the window itself are placed, for both window
// shells: a label's size from its text, kept clear of controls that take
// input; the window's place on a monitor's work area.
#pragma once
#include "app/core/controls.h"

namespace app {

struct Box {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool overlaps(const Box& o) const {
    return left < o.right() && o.left < right() && top < o.bottom() && o.top < bottom();
  }
};

// Whether the user types, picks or presses on a control of this kind.
bool TakesInput(platform::ControlKind kind);

// The box a label is shown in, in its parent's coordinates: the size its text
// takes (textWidth x textHeight, measured by the shell in the label's font),
// never smaller than the design's size; but a label whose design width
// reaches into a control of the same parent that takes input ends where that
// control begins, as long as its text still fits. (The text is never cut.)
Box LabelBox(const Controls& controls, const platform::Control& label, int textWidth, int textHeight);

// The window's outer box on a monitor: centred on the screen as the form
// computed it (form.left/top) where that lies inside the monitor's work area;
// otherwise centred in the work area, and never with its top (the caption)
// above the work area's top or its left edge left of the work area's left.
// The window keeps its size.
Box PlaceOnWorkArea(const Box& form, const Box& workArea);

}  // namespace app
