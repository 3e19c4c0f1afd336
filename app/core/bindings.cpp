/*
 * Connects control names to the form's handlers through one constant table, so that window shells
 * need not know which handler an event runs. A shell looks up a control's binding with BindingFor
 * and hands it back with each event. The event functions first copy what the user chose or typed
 * into the form's control and then run the handler, because handlers read their input from there.
 * An event the binding has no handler for does nothing.
 */
#include "app/core/bindings.h"

#include <algorithm>
#include <array>
#include <functional>

#include "app/core/form.h"

namespace app {

namespace {

// Like the three builders after it, this sets just the fields for its kind of control; the rest
// keep their null or false defaults, which the event functions take as "not bound".
ControlBinding button(std::string_view name, void (Form::*handler)()) {
  ControlBinding b;
  b.control = name;
  b.click = handler;
  return b;
}

ControlBinding combo(std::string_view name, void (*picked)(Form&), bool editable) {
  ControlBinding b;
  b.control = name;
  b.picked = picked;
  b.editable = editable;
  return b;
}

ControlBinding check(std::string_view name, void (*toggled)(Form&, bool)) {
  ControlBinding b;
  b.control = name;
  b.toggled = toggled;
  return b;
}

ControlBinding edit(std::string_view name) {
  ControlBinding b;
  b.control = name;
  b.takesText = true;
  return b;
}

// The table is built on the first call and never changes afterwards, so pointers handed out by
// BindingFor stay valid while the program runs.
const std::vector<ControlBinding>& Table() {
  static const std::vector<ControlBinding> table = [] {
    // Control and handler numbers often differ: Button4 runs Button1Click, while Button1 runs
    // Button11Click. Go by the pairs here, not by the names.
    std::vector<ControlBinding> t = {
        button("Button2", &Form::Button2Click),
        button("Button10", &Form::Button2Click),
        button("ButtonMain", &Form::ButtonMainClick),
        button("ButtonEXIT", &Form::ButtonEXITExit),
        button("Button4", &Form::Button1Click),
        button("Button5", &Form::Button9Click),
        button("SenButton", &Form::SenButtonClick),
        button("Button1", &Form::Button11Click),
        button("Button13", &Form::Button13Click),
        button("Button8", &Form::Button8Click),
        button("Button14", &Form::Button14Click),
        button("Button6", &Form::Button6Click),
        button("CancelButton", &Form::CancelButtonClick),
        button("Button3", &Form::Button3Click),
        edit("Edit1"),
        edit("CMDEdit"),
        edit("DataEdit"),
        edit("FwFileNameEdit"),
        combo("LanguageComboBox", [](Form& f) { f.LanguageComboBoxChange(f["LanguageComboBox"].itemIndex); }, true),
        combo("UnitSelComboBox", [](Form& f) { f.UNITselChange(f["UnitSelComboBox"].itemIndex); }, true),
        combo("AreaSel", [](Form& f) { f.AreaSelChange(f["AreaSel"].caption); }, true),
        combo("ComPortComboBox", [](Form& f) { f.ComPortComboBoxChange(); }, false),
        combo("BaudrateComboBox", [](Form& f) { f.BaudrateComboBoxChange(); }, false),
        check("AutoComCheckBox", [](Form& f, bool on) { f.SetAutoConn(on); }),
        check("ComStopBox", [](Form& f, bool on) { f.SetRelease(on); }),
        ControlBinding{"OneShootData1"},
        ControlBinding{"Memo1"},
        ControlBinding{"Memo3"},
    };
    // The name must be in the list above, since the result of the search is used without a test
    // for the end.
    auto at = [&t](std::string_view name) -> ControlBinding& {
      return *std::find_if(t.begin(), t.end(), [name](const ControlBinding& b) { return b.control == name; });
    };
    // Leaving the Exit button for another control ends the program.
    at("ButtonEXIT").exit = &Form::ButtonEXITExit;
    // The start button and the memos pass their typed characters on.
    for (const char* name : {"Button4", "Memo1", "Memo3"}) at(name).keyPress = true;
    // takesText stays false for this control, so TypeText leaves its caption alone.
    at("OneShootData1").entryKeys = true;
    at("OneShootData1").exit = &Form::OneShootData1Exit;
    at("AreaSel").exit = &Form::AreaSelExit;
    at("Edit1").doubleClick = &Form::Button3Click;
    return t;
  }();
  return table;
}

}  // namespace

const ControlBinding* BindingFor(std::string_view control) {
  const auto& t = Table();
  auto it = std::find_if(t.begin(), t.end(), [control](const ControlBinding& b) { return b.control == control; });
  return it == t.end() ? nullptr : &*it;
}

const std::vector<ControlBinding>& AllBindings() { return Table(); }

// From Edit1, a move to AreaSel is an exit; a move to Edit1 itself or to an empty name is not.
bool IsExit(std::string_view left, std::string_view now) { return !now.empty() && now != left; }

void Click(Form& form, const ControlBinding& b) {
  if (b.click) std::invoke(b.click, form);
}

void Toggle(Form& form, const ControlBinding& b, bool ticked) {
  if (b.toggled) b.toggled(form, ticked);
}

void PickItem(Form& form, const ControlBinding& b, int index) {
  if (!b.picked) return;
  platform::Control& c = form[b.control];
  c.itemIndex = index;
  // Both fields must be set before the handler runs: AreaSelChange is given the caption,
  // UNITselChange the index. Index 1 of AreaSel gives "30"; an index outside the list, such as -1,
  // gives an empty caption, and the handler still runs.
  c.caption = index >= 0 && index < static_cast<int>(c.items.size()) ? c.items[static_cast<std::size_t>(index)]
                                                                      : std::string();
  b.picked(form);
}

void ComboTyped(Form& form, const ControlBinding& b, const std::string& text) {
  if (!b.picked || !b.editable) return;
  platform::Control& c = form[b.control];
  c.caption = text;
  // The text must equal an item exactly: in AreaSel "30" gives index 1 and "20" gives -1. No
  // handler runs until ComboPicked is called.
  auto it = std::find(c.items.begin(), c.items.end(), text);
  c.itemIndex = it == c.items.end() ? -1 : static_cast<int>(it - c.items.begin());
}

void ComboPicked(Form& form, const ControlBinding& b) {
  if (b.picked && b.editable) b.picked(form);
}

void TypeText(Form& form, const ControlBinding& b, const std::string& text) {
  if (b.takesText) form[b.control].caption = text;
}

void LeaveControl(Form& form, const ControlBinding& b) {
  if (b.exit) std::invoke(b.exit, form);
}

void PressKey(Form& form, char32_t character) {
  // The handler takes a single char, so a character from 256 up, such as a Chinese one, arrives as
  // a question mark. The binding's keyPress flag is not looked at here; that is up to the caller.
  form.Button4KeyPress(static_cast<char>(character < 256 ? character : U'?'));
}

void EntryKeyDown(Form& form, int virtualKey) { form.OneShootDataKeyDown(virtualKey); }

void EntryClick(Form& form) {
  // The enabled flag is read from the form at the moment of the click, not from the toolkit.
  if (form["OneShootData1"].enabled) form.OneShootDataClick();
}

bool DoubleClick(Form& form, const ControlBinding& b) {
  if (!b.doubleClick) return false;
  std::invoke(b.doubleClick, form);
  return true;
}

}  // namespace app
