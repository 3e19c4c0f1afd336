// Which of the form's handlers each control's events run, for both window
// shells. The handlers are named as members of the form, so a renamed or
// missing handler does not compile; every control named here is one of the
// design's controls of a kind that has the event (checked by the form's
// tests). A shell finds a control's binding once, when it makes the control,
// and passes each event of the toolkit to the function here that runs it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace app {

class Form;

struct ControlBinding {
  std::string_view control;
  // A button is pressed.
  void (Form::*click)() = nullptr;
  // A check box is clicked; its new tick.
  void (*toggled)(Form& form, bool ticked) = nullptr;
  // An item of a list is picked, or text typed into an editable combo box;
  // the form's control already holds the item index and the text.
  void (*picked)(Form& form) = nullptr;
  // A combo box the user can type into.
  bool editable = false;
  // An edit box whose typed text goes into the form's control.
  bool takesText = false;
  // The focus left the control for another control of the window (ExitRule).
  void (Form::*exit)() = nullptr;
  // Its typed characters go to the window's key handler.
  bool keyPress = false;
  // The trigger entry: its keys go to the entry's key handler (its text
  // comes only from there), and a left click to its click handler.
  bool entryKeys = false;
  // A double click; the shell lets the control itself do nothing more.
  void (Form::*doubleClick)() = nullptr;
};

// The binding of a control; null when none of its events runs a handler.
const ControlBinding* BindingFor(std::string_view control);
// Every binding, one a control.
const std::vector<ControlBinding>& AllBindings();

// The focus moved from the control `left` to the control `now` (the names
// of the controls that hold the focus; a part of a control, such as a combo
// box's edit part, counts as the control). `now` is empty when the focus went
// to no control of this window: the window itself holding it (a control was
// disabled), another window, or a list a combo box dropped. Only a move to
// another control of the window is the exit of `left`.
bool IsExit(std::string_view left, std::string_view now);

// The events, each run with the form's handler the control is bound to.
void Click(Form& form, const ControlBinding& b);
void Toggle(Form& form, const ControlBinding& b, bool ticked);
// The user picks item `index` of a list: the form's control takes the item
// and its text.
void PickItem(Form& form, const ControlBinding& b, int index);
// The user typed `text` into an editable combo box: the form's control takes
// the text, and the item it names, if any, as the picked one (ComboTyped);
// then its handler runs (ComboPicked).
void ComboTyped(Form& form, const ControlBinding& b, const std::string& text);
void ComboPicked(Form& form, const ControlBinding& b);
// The user typed into an edit box that takes text.
void TypeText(Form& form, const ControlBinding& b, const std::string& text);
void LeaveControl(Form& form, const ControlBinding& b);
// A character typed on a control with keyPress, or on the window itself.
void PressKey(Form& form, char32_t character);
// A key of the trigger entry (its Windows virtual key code) and its click.
void EntryKeyDown(Form& form, int virtualKey);
void EntryClick(Form& form);
// True when the double click ran a handler.
bool DoubleClick(Form& form, const ControlBinding& b);

}  // namespace app
