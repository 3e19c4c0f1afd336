/*
 * Pure geometry on boxes: the functions read controls and boxes and return a new box or a flag,
 * changing nothing they are given. LabelBox uses TakesInput to pick the neighbours a label must
 * not cover. PlaceOnWorkArea works on its own, with outer window boxes.
 */
#include "app/core/layout.h"

#include <algorithm>

namespace app {

using platform::Control;
using platform::ControlKind;

bool TakesInput(ControlKind kind) {
  switch (kind) {
    case ControlKind::Button:
    case ControlKind::Edit:
    case ControlKind::ComboBox:
    case ControlKind::ListBox:
    case ControlKind::CheckBox:
    case ControlKind::Memo:
    case ControlKind::TabSet: return true;
    case ControlKind::Label:
    case ControlKind::Panel:
    case ControlKind::GroupBox:
    case ControlKind::Image: return false;
  }
  return false;
}

Box LabelBox(const Controls& controls, const Control& label, int textWidth, int textHeight) {
  Box box{label.left, label.top, std::max(label.width, textWidth), std::max(label.height, textHeight)};
  for (const Control& c : controls.all()) {
    if (&c == &label || c.parent != label.parent || !TakesInput(c.kind)) continue;
    const Box other{c.left, c.top, c.width, c.height};
    // The box may already have been narrowed by an earlier neighbour, so the nearest control wins
    // in whatever order they come. A label at 10, 100 wide with 60 of text, beside a button at 90
    // becomes 80 wide; a button at 50 lies under the text and changes nothing.
    if (!box.overlaps(other)) continue;
    // Only a control that begins after the text and before the box's end.
    if (other.left >= box.left + textWidth && other.left < box.right()) box.width = other.left - box.left;
  }
  return box;
}

Box PlaceOnWorkArea(const Box& form, const Box& work) {
  const bool inside = form.left >= work.left && form.top >= work.top && form.right() <= work.right() &&
                      form.bottom() <= work.bottom();
  if (inside) return form;
  Box placed = form;
  placed.left = work.left + (work.width - form.width) / 2;
  placed.top = work.top + (work.height - form.height) / 2;
  // A window larger than the work area centres to a negative offset: 1400 wide on 1366 gives -17,
  // raised here to the work area's left edge.
  placed.left = std::max(placed.left, work.left);
  placed.top = std::max(placed.top, work.top);
  return placed;
}

}  // namespace app
