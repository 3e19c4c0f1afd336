// The table that binds the controls' events to the form's handlers, the exit
// rule, and what each event does to the form before its handler runs.
#include "app/core/bindings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "app/core/controls.h"
#include "tests/app/form_fixture.h"

namespace {

using platform::ControlKind;

TEST(Bindings, EveryBoundControlIsADesignControlOfAKindWithThatEvent) {
  app::Controls design;
  app::CreateDesignControls(design);
  for (const platform::Control& c : design.all()) {
    const app::ControlBinding* b = app::BindingFor(c.name);
    if (!b) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b->control, c.name);
    const bool combo = c.kind == ControlKind::ComboBox || c.kind == ControlKind::ListBox;
    if (b->click) {
      EXPECT_EQ(c.kind, ControlKind::Button);
    }
    if (b->toggled) {
      EXPECT_EQ(c.kind, ControlKind::CheckBox);
    }
    if (b->picked) {
      EXPECT_TRUE(combo);
    }
    if (b->editable) {
      EXPECT_EQ(c.kind, ControlKind::ComboBox);
    }
    if (b->takesText || b->entryKeys || b->doubleClick) {
      EXPECT_EQ(c.kind, ControlKind::Edit);
    }
    if (b->keyPress) {
      EXPECT_TRUE(c.kind == ControlKind::Button || c.kind == ControlKind::Memo);
    }
  }
  // A binding whose name matches no control would never run; a control
  // bound twice would run only its first binding.
  std::set<std::string_view> seen;
  for (const app::ControlBinding& b : app::AllBindings()) {
    EXPECT_TRUE(design.contains(b.control)) << b.control;
    EXPECT_TRUE(seen.insert(b.control).second) << b.control << " is bound twice";
  }
  EXPECT_EQ(app::BindingFor("Label1"), nullptr);
  EXPECT_EQ(app::BindingFor("NoSuchControl"), nullptr);
}

TEST(ExitRule, OnlyAMoveToAnotherControlOfTheWindowIsAnExit) {
  struct Case {
    const char* left;
    const char* now;
    bool exit;
  } cases[] = {
      {"OneShootData1", "Button4", true},
      {"AreaSel", "Edit1", true},
      {"AreaSel", "AreaSel", false},  // its own edit part or list
      {"AreaSel", "", false},         // the window itself, another window, a dropped list
      {"ButtonEXIT", "", false},
      {"", "Edit1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(app::IsExit(c.left, c.now), c.exit) << c.left << " -> " << c.now;
}

class BindingEvents : public apptest::FormTest {};

TEST_F(BindingEvents, APickOrATypedTextSetsTheControlBeforeItsHandlerRuns) {
  auto& f = create();
  const app::ControlBinding& language = *app::BindingFor("LanguageComboBox");
  app::PickItem(f, language, 1);
  EXPECT_EQ(f["LanguageComboBox"].itemIndex, 1);
  EXPECT_EQ(f["LanguageComboBox"].caption, f["LanguageComboBox"].items[1]);
  EXPECT_EQ(f.uiLanguage(), 1) << "the handler ran with the picked item";

  // Typed text that names an item picks it; other text picks none.
  app::ComboTyped(f, language, f["LanguageComboBox"].items[0]);
  EXPECT_EQ(f["LanguageComboBox"].itemIndex, 0);
  EXPECT_EQ(f.uiLanguage(), 1) << "not yet: the handler runs next";
  app::ComboPicked(f, language);
  EXPECT_EQ(f.uiLanguage(), 0);
  app::ComboTyped(f, language, "Klingon");
  EXPECT_EQ(f["LanguageComboBox"].itemIndex, -1);
  EXPECT_EQ(f["LanguageComboBox"].caption, "Klingon");

  // A combo box the user cannot type into takes no typed text.
  const app::ControlBinding& baud = *app::BindingFor("BaudrateComboBox");
  const std::string before = f["BaudrateComboBox"].caption;
  app::ComboTyped(f, baud, "1200");
  EXPECT_EQ(f["BaudrateComboBox"].caption, before);

  // An index outside the list leaves no text.
  app::PickItem(f, *app::BindingFor("AreaSel"), 99);
  EXPECT_EQ(f["AreaSel"].caption, "");
}

TEST_F(BindingEvents, TypedTextGoesOnlyIntoBoxesThatTakeIt) {
  auto& f = create();
  app::TypeText(f, *app::BindingFor("Edit1"), "run 7.log");
  EXPECT_EQ(f["Edit1"].caption, "run 7.log");
  const std::string entry = f["OneShootData1"].caption;
  app::TypeText(f, *app::BindingFor("OneShootData1"), "12345");
  EXPECT_EQ(f["OneShootData1"].caption, entry) << "the trigger entry's text comes only from its keys";
}

TEST_F(BindingEvents, ADoubleClickRunsAHandlerOnlyWhereOneIsBound) {
  auto& f = create();
  EXPECT_FALSE(app::DoubleClick(f, *app::BindingFor("AreaSel")));
  EXPECT_TRUE(dialogs.saveRequests.empty());
  EXPECT_TRUE(app::DoubleClick(f, *app::BindingFor("Edit1")));
  EXPECT_EQ(dialogs.saveRequests.size(), 1u) << "the record file is asked for";
}

}  // namespace

namespace {

class LabelMeasure : public apptest::FormTest {};

TEST_F(LabelMeasure, LabelsAndTheCursorLabelAreMeasuredByTheShellsCall) {
  auto& f = create();
  std::vector<std::string> measured;
  f.setTextMeasure([&](const platform::Control& c, const std::string& caption) {
    measured.push_back(c.name + ":" + caption);
    return std::make_pair(static_cast<int>(caption.size()) * 10, 20);
  });
  // A label grows to its text, never below its design size.
  platform::Control& label = f["Label12"];
  label.caption = std::string(60, 'x');
  const app::Box wide = f.labelBox(label);
  EXPECT_EQ(wide.width, std::max(label.width, 600));
  EXPECT_EQ(wide.height, std::max(label.height, 20));
  EXPECT_EQ(measured.back(), "Label12:" + label.caption);

  // The cursor's label: the last caption's size is kept until the caption or its font changes.
  measured.clear();
  ASSERT_TRUE(f.measureCursorLabel);
  EXPECT_EQ(f.measureCursorLabel("1.5 Bar"), std::make_pair(70, 20));
  EXPECT_EQ(f.measureCursorLabel("1.5 Bar"), std::make_pair(70, 20));
  EXPECT_EQ(measured, std::vector<std::string>{"LabelShow:1.5 Bar"});
  f["LabelShow"].font.px += 2;
  f.measureCursorLabel("1.5 Bar");
  f.measureCursorLabel("12.25 Bar");
  EXPECT_EQ(measured.size(), 3u);

  // Without the shell's call (its window is gone) nothing calls it.
  f.setTextMeasure(nullptr);
  EXPECT_FALSE(f.measureCursorLabel);
  measured.clear();
  f.labelBox(label);
  EXPECT_TRUE(measured.empty());
}

}  // namespace
