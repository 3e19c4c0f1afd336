// The Win32 window over the form: its controls made from the form's table,
// the window's outer size, keys and focus, the chart's layers, the export menu
// and the automation channel's commands.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h, which it relies on
#include <commctrl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "app/core/automation_commands.h"
#include "app/core/form.h"
#include "app/core/layout.h"
#include "app/core/tick_pacer.h"
#include "app/win32/automation_win32.h"
#include "app/win32/port_scanner_win32.h"
#include "app/win32/win32_window.h"
#include "link/port_discovery.h"
#include "platform/win32/async_key_state.h"
#include "platform/win32/dialogs_win32.h"
#include "platform/win32/serial_port_win32_window.h"
#include "platform/win32/text.h"
#include "recording/recorder.h"

namespace {

using platform::Control;
using platform::ControlKind;
using platform::win32::Utf8FromWide;
using platform::win32::WideFromUtf8;

// Text beyond 511 characters would be cut, as the last place is kept for the closing zero; compare
// only shorter captions with this.
std::string TextOf(HWND w) {
  wchar_t buffer[512] = {};
  GetWindowTextW(w, buffer, 512);
  return Utf8FromWide(buffer);
}

std::string ClassOf(HWND w) {
  wchar_t buffer[64] = {};
  GetClassNameW(w, buffer, 64);
  return Utf8FromWide(buffer);
}

// The window's rectangle in its parent's client coordinates.
RECT PlaceOf(HWND w) {
  // MapWindowPoints takes the RECT as two points, hence the cast and the count of 2. A null source
  // window means screen coordinates, which is what GetWindowRect gives.
  RECT r;
  GetWindowRect(w, &r);
  MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Makes a new folder the process's current directory for one test, so that files opened by a bare
// name, such as memo.log, land there and not among the sources.
class TempDir {
 public:
  TempDir() {
    old_ = std::filesystem::current_path();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("qor-win32-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~TempDir() {
    // The old directory comes back first: Windows does not remove a folder that is still a
    // process's current directory.
    std::filesystem::current_path(old_);
    std::error_code ec;
    // The error_code form does not throw for a file still in use, and an exception leaving a
    // destructor would end the whole test program.
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path old_, dir_;
};

// Each test gets a form on fake services and a real window showing it. Tests act on either side:
// they call the form's handlers and then sync the window, or send messages to the window's
// controls and read the form's table.
class Win32WindowTest : public ::testing::Test {
 protected:
  static constexpr int kScreenWidth = 1600, kScreenHeight = 1000;

  void SetUp() override {
    form = std::make_unique<app::Form>(app::Services{clock, dialogs, keys, port, scanner, ports, desktop, events,
                                                     imageUpCanvas, liveCanvas});
    form->setScreenSize(kScreenWidth, kScreenHeight);
    // The order matters: the form knows the screen before it places itself, and its control table
    // is filled before the window makes its controls from it.
    form->FormCreate();
    window = std::make_unique<app::Win32Window>(
        *form, app::Win32Window::Pictures{imageUp, imageUpCanvas, live, liveCanvas, &background});
    // The screen the form is told of is the work area the window lies in.
    window->workArea = [this] { return workArea; };
    ASSERT_TRUE(window->create(GetModuleHandleW(nullptr), nullptr));
    window->show(SW_SHOW);
    pump();
  }
  void TearDown() override {
    // The window is given a reference to the form, so it has to go first. Emptying the thread's
    // queue afterwards keeps leftover messages from the next test, which runs on the same thread.
    window.reset();
    form.reset();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  void pump() {
    MSG m;
    // Takes what is queued and returns as soon as the queue is empty, so it does not block as
    // GetMessage would.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Real timers would tick the form at moments that depend on the machine; dropped here, the
      // form moves on only when a test calls its timer handlers.
      if (m.message == WM_TIMER) continue;  // the tests tick the form themselves
      // A message the window takes itself must not be dispatched as well, or one key press would
      // act twice.
      if (!window->preTranslate(m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }
  // A Tab key press as the message loop takes it from the focused control.
  void tab() {
    HWND focus = GetFocus();
    // The message goes straight to preTranslate and not through the queue, so the focus has
    // already moved when this returns. With no focused control it is addressed to the window.
    MSG m{focus ? focus : window->hwnd(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_TRUE(window->preTranslate(m)) << "the window takes Tab itself";
  }
  HWND ctl(const char* name) { return window->control(name); }
  void enterMainPage() {
    // The handler is called directly because Button2 is hidden until a gauge is connected, so
    // there is nothing to click yet. sync then carries the form's new state to the controls.
    form->Button2Click();
    window->sync();
    pump();
  }
  void pickTab(int index) {
    HWND tabs = ctl("TabbedNotebook1");
    // TCM_SETCURSEL changes the tab without telling the parent, so the TCN_SELCHANGE that a user's
    // click would cause is built and sent by hand; without it the form would keep its old page.
    SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    NMHDR n{tabs, static_cast<UINT_PTR>(GetDlgCtrlID(tabs)), static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(window->hwnd(), WM_NOTIFY, n.idFrom, reinterpret_cast<LPARAM>(&n));
  }

  // Members are built in this order and destroyed in reverse: the folder is in place before
  // anything could open a file, and the fakes and pictures outlive the form and window that use
  // them.
  TempDir dir;
  platform::FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeKeyState keys;
  platform::FakeSerialPort port;
  platform::FakeDeviceScanner scanner;
  platform::PortTable ports;
  platform::FakeDesktop desktop;
  platform::FakeEventPump events;
  platform::GdiBitmap imageUp{945, 700, platform::colour::White};
  // The live layer starts filled with kUndrawn, not with white, so that pixels nobody has drawn
  // can be told from drawn ones and the layers below show through them.
  platform::GdiBitmap live{app::Win32Window::kLiveWidth, app::Win32Window::kLiveHeight, app::Win32Window::kUndrawn};
  platform::GdiBitmap background{946, 700, 0x000000};
  platform::GdiCanvas imageUpCanvas{imageUp};
  platform::GdiCanvas liveCanvas{live};
  std::unique_ptr<app::Form> form;
  std::unique_ptr<app::Win32Window> window;
  // The window asks for this through a lambda each time, so a test can change it after SetUp and
  // the next placement uses the new value.
  app::Box workArea{0, 0, kScreenWidth, kScreenHeight};
};

// ---------------------------------------------------------------- controls from the table

TEST_F(Win32WindowTest, EveryControlIsAWindowsControlOfItsKindAtItsPlaceWithItsCaption) {
  for (const Control& c : form->controls().all()) {
    SCOPED_TRACE(c.name);
    HWND w = ctl(c.name.c_str());
    if (c.kind == ControlKind::Image) {
      EXPECT_EQ(w, nullptr) << "the window paints the chart's pictures";
      continue;
    }
    ASSERT_NE(w, nullptr);
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    const std::string cls = ClassOf(w);
    switch (c.kind) {
      case ControlKind::Label: EXPECT_EQ(cls, "Static"); break;
      case ControlKind::Button:
        EXPECT_EQ(cls, "Button");
        // The button kinds are numbers in the low bits and not separate flags, so the style must
        // be masked and compared as a whole; testing single bits would mix kinds up.
        EXPECT_EQ(style & BS_TYPEMASK, BS_OWNERDRAW);
        break;
      case ControlKind::CheckBox:
        EXPECT_EQ(cls, "Button");
        EXPECT_EQ(style & BS_TYPEMASK, BS_CHECKBOX);
        EXPECT_EQ(SendMessageW(w, BM_GETCHECK, 0, 0), c.checked ? BST_CHECKED : BST_UNCHECKED);
        break;
      case ControlKind::GroupBox:
        EXPECT_EQ(cls, "Button");
        EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
        break;
      case ControlKind::Edit:
        EXPECT_EQ(cls, "Edit");
        EXPECT_EQ((style & ES_READONLY) != 0, c.readOnly);
        break;
      case ControlKind::Memo:
        EXPECT_EQ(cls, "Edit");
        EXPECT_NE(style & ES_MULTILINE, 0);
        break;
      case ControlKind::ListBox:
      case ControlKind::ComboBox: {
        EXPECT_EQ(cls, "ComboBox");
        const bool editable = c.name == "UnitSelComboBox" || c.name == "LanguageComboBox" || c.name == "AreaSel";
        // The combo box kind is a number in the two lowest bits: CBS_DROPDOWN is 2 and
        // CBS_DROPDOWNLIST is 3. Testing for the bit of 2 alone would accept both.
        EXPECT_EQ(style & 3, editable ? CBS_DROPDOWN : CBS_DROPDOWNLIST);
        // ASSERT and not EXPECT: with fewer items in the control, the loop would go on to read
        // entries that are not there.
        ASSERT_EQ(SendMessageW(w, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(c.items.size()));
        for (std::size_t i = 0; i < c.items.size(); ++i) {
          wchar_t item[128] = {};
          SendMessageW(w, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
          EXPECT_EQ(Utf8FromWide(item), c.items[i]);
        }
        // With nothing selected the control answers CB_ERR, which is -1, so the table has to mark
        // no selection with -1 as well.
        EXPECT_EQ(SendMessageW(w, CB_GETCURSEL, 0, 0), c.itemIndex);
        break;
      }
      case ControlKind::Panel: EXPECT_EQ(cls, "QorPanel"); break;
      case ControlKind::TabSet:
        EXPECT_EQ(cls, "SysTabControl32");
        EXPECT_EQ(SendMessageW(w, TCM_GETITEMCOUNT, 0, 0), 2);
        break;
      case ControlKind::Image: break;
    }
    // Parent, place and size in the parent's client area.
    HWND parent = c.parent.empty() ? window->hwnd() : ctl(c.parent.c_str());
    // An empty parent name means the window itself. PlaceOf measures from this same parent, so the
    // table's left and top are relative to the panel a control sits in.
    EXPECT_EQ(GetParent(w), parent);
    const RECT r = PlaceOf(w);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    if (c.kind == ControlKind::Label) {
      // Labels grow to their text.
      EXPECT_GE(r.right - r.left, c.width);
      EXPECT_GE(r.bottom - r.top, c.height);
      if (!c.caption.empty()) {
        EXPECT_GT(r.right - r.left, 0);
      }
    } else if (c.kind == ControlKind::ComboBox || c.kind == ControlKind::ListBox) {
      // Closed, a combo box is as high as the table says or, when its font
      // needs more, as high as its edit part must be; its list is not part of it.
      EXPECT_EQ(r.right - r.left, c.width);
      EXPECT_GE(r.bottom - r.top, c.height);
      // The slack lets the font enlarge the edit part, but not so far that the dropped list is
      // counted in: a table height of 24 accepts 24 to 32.
      EXPECT_LE(r.bottom - r.top, c.height + 8);
    } else {
      EXPECT_EQ(r.right - r.left, c.width);
      EXPECT_EQ(r.bottom - r.top, c.height);
    }
    if (c.kind == ControlKind::Label || c.kind == ControlKind::Button || c.kind == ControlKind::CheckBox ||
        c.kind == ControlKind::GroupBox || c.kind == ControlKind::Edit ||
        (c.kind == ControlKind::ComboBox && (style & 3) == CBS_DROPDOWN)) {
      EXPECT_EQ(TextOf(w), c.caption);
    }
    // WS_VISIBLE is the control's own flag. IsWindowVisible would also ask the parents, and a
    // control marked visible on a hidden panel would then seem to disagree with the table.
    EXPECT_EQ((style & WS_VISIBLE) != 0, c.visible);
  }
}

TEST_F(Win32WindowTest, ControlsHaveTheTablesFonts) {
  struct Case {
    const char* name;
    const wchar_t* family;
    int px;
    bool bold;
  } cases[] = {
      {"Label8", L"微軟正黑體", 21, false},   {"UnitSelComboBox", L"微軟正黑體", 16, false},
      {"ButtonEXIT", L"微軟正黑體", 21, false}, {"TabbedNotebook1", L"Calibri", 19, false},
      {"LabelTime", L"Calibri", 15, false},    {"Label14", L"MS Sans Serif", 16, true},
      {"LabelShow", L"微軟正黑體", 11, false}, {"CMDEdit", L"MS Sans Serif", 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto font = reinterpret_cast<HFONT>(SendMessageW(ctl(c.name), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW lf{};
    ASSERT_TRUE(GetObjectW(font, sizeof lf, &lf));
    EXPECT_STREQ(lf.lfFaceName, c.family);
    // A negative lfHeight asks for the height of the characters, a positive one for the whole line
    // cell, so the sign matters as much as the number.
    EXPECT_EQ(lf.lfHeight, -c.px) << "pixel size";
    EXPECT_EQ(lf.lfWeight >= FW_BOLD, c.bold);
  }
}

TEST_F(Win32WindowTest, EnglishRenamesAndMovesTheControls) {
  form->LanguageComboBoxChange(1);
  // The handler changes only the form's table; the controls still hold the old captions and places
  // until sync copies them over.
  window->sync();
  struct Case {
    const char* name;
    int left, top;
    const char* caption;
  } english[] = {{"Label11", 235, 230, "Unit:"},
                 {"UnitSelComboBox", 289, 230, nullptr},
                 {"Label6", 81, 121, "Turn off KTR18 then turn on again"},
                 {"MaxBar1", 427, 262, nullptr},
                 {"Button2", 241, 321, "Enter"},
                 {"Label1", 952, 103, "Pressure unit:"},
                 {"LabelUnit", 1065, 103, nullptr}};
  for (const auto& c : english) {
    SCOPED_TRACE(c.name);
    const RECT r = PlaceOf(ctl(c.name));
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    // A null caption means that only the place is compared, for controls whose text is not a fixed
    // label of the language.
    if (c.caption) {
      EXPECT_EQ(TextOf(ctl(c.name)), c.caption);
    }
  }
  form->LanguageComboBoxChange(0);
  window->sync();
  EXPECT_EQ(TextOf(ctl("Label11")), "選擇單位：");
  EXPECT_EQ(PlaceOf(ctl("Label11")).left, 193);
  // Going back must undo the change fully: the hint that English shows in Label6 is empty in
  // Chinese, so a sync that skipped empty captions would leave the English text standing.
  EXPECT_EQ(TextOf(ctl("Label6")), "");
}

TEST_F(Win32WindowTest, OuterSizeIncludesTheFrameAndTheWindowIsCentred) {
  RECT r;
  GetWindowRect(window->hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 595);
  EXPECT_EQ(r.bottom - r.top, 470);
  // Centring uses the outer size, frame included: (1600 - 595) / 2 = 502 and (1000 - 470) / 2 =
  // 265. Using the client size would shift the window by half its frame.
  EXPECT_EQ(r.left, (kScreenWidth - 595) / 2);
  EXPECT_EQ(r.top, (kScreenHeight - 470) / 2);
  RECT client;
  GetClientRect(window->hwnd(), &client);
  EXPECT_LT(client.right, 595) << "the frame takes part of the width";
  EXPECT_LT(client.bottom, 470);

  enterMainPage();
  GetWindowRect(window->hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 1220);
  EXPECT_EQ(r.bottom - r.top, 764);
  EXPECT_EQ(r.left, (kScreenWidth - 1220) / 2);
  EXPECT_EQ(r.top, (kScreenHeight - 764) / 2);
  EXPECT_FALSE(IsWindowVisible(ctl("Panel2")));
  EXPECT_TRUE(IsWindowVisible(ctl("TabbedNotebook1")));

  // Back keeps the corner and narrows the window to 575.
  form->ButtonMainClick();
  window->sync();
  RECT back;
  GetWindowRect(window->hwnd(), &back);
  // Centring anew would put a window 575 wide at x = 512; it must stay at 190, where the main page
  // had put it.
  EXPECT_EQ(back.left, r.left);
  EXPECT_EQ(back.top, r.top);
  EXPECT_EQ(back.right - back.left, 575);
  EXPECT_EQ(back.bottom - back.top, 470);
}

TEST_F(Win32WindowTest, AWindowTheUserMovedKeepsItsCorner) {
  // SWP_NOSIZE makes the two zeros for the size count for nothing. The system tells the window of
  // its move before this call returns, so the form can be checked without pumping.
  SetWindowPos(window->hwnd(), nullptr, 33, 44, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(form->window().left, 33);
  EXPECT_EQ(form->window().top, 44);
  form->ButtonMainClick();  // resizes, keeps the corner
  window->sync();
  RECT r;
  GetWindowRect(window->hwnd(), &r);
  EXPECT_EQ(r.left, 33);
  EXPECT_EQ(r.top, 44);
}

// ---------------------------------------------------------------- keys and focus

TEST_F(Win32WindowTest, TabFromTheStartButtonGoesToTheFileNameBox) {
  enterMainPage();
  // Button4 is enabled here; the next test makes the same step with it disabled and must end on
  // the same control.
  SetFocus(ctl("Button4"));
  tab();
  EXPECT_EQ(GetFocus(), ctl("Edit1"));
  tab();
  EXPECT_EQ(GetFocus(), ctl("ButtonMain"));
}

TEST_F(Win32WindowTest, StartDisabledUnderTheFocusHandsTheTabOnFromItself) {
  enterMainPage();
  pickTab(1);
  EXPECT_EQ(form->controls()["TabbedNotebook1"].itemIndex, 1);
  EXPECT_TRUE(IsWindowVisible(ctl("OneShootData1")));
  SetFocus(ctl("Button4"));
  SendMessageW(ctl("Button4"), BM_CLICK, 0, 0);  // a trigger-mode run waits: Start is disabled
  EXPECT_FALSE(IsWindowEnabled(ctl("Button4")));
  EXPECT_EQ(desktop.focusMoves, 1) << "the run's start asks for one Tab";
  // A disabled control gets no keyboard input, so a focus left on it would swallow the Tab; with
  // the focus on the window, the key still arrives.
  EXPECT_EQ(GetFocus(), window->hwnd()) << "the window holds the focus of the disabled button";
  tab();
  // The window must still know where the focus was: Tab goes on from Button4's place in the order
  // and not from the first control.
  EXPECT_EQ(GetFocus(), ctl("Edit1"));
}

TEST_F(Win32WindowTest, LeavingTheExitButtonForAnotherControlClosesTheWindow) {
  SetFocus(ctl("ButtonEXIT"));
  MSG m;
  // PM_NOREMOVE only looks into the queue. The close is posted, not sent, so it can be seen
  // waiting here while the window still exists.
  EXPECT_FALSE(PeekMessageW(&m, window->hwnd(), WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
  tab();
  EXPECT_TRUE(PeekMessageW(&m, window->hwnd(), WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
}

TEST_F(Win32WindowTest, TriggerLevelComesOnlyFromItsKeyHandler) {
  enterMainPage();
  pickTab(1);
  HWND box = ctl("OneShootData1");
  SetFocus(box);
  SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));  // a click clears the box
  SendMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(TextOf(box), "");
  // Traced: 1, the point and the 5 from the number pad give 1.5; the letter and the second point
  // add nothing, and the 7 and the backspace cancel out.
  for (WPARAM vk : {WPARAM('1'), WPARAM(VK_OEM_PERIOD), WPARAM('A'), WPARAM(VK_NUMPAD5), WPARAM(VK_DECIMAL),
                    WPARAM('7'), WPARAM(VK_BACK)}) {
    SendMessageW(box, WM_KEYDOWN, vk, 0);
    // A real key press brings WM_CHAR after WM_KEYDOWN. If the edit control took it too, the 1
    // would appear twice, and VK_NUMPAD5, sent here as a character code, would type an e.
    SendMessageW(box, WM_CHAR, vk == VK_OEM_PERIOD ? '.' : vk, 0);
  }
  EXPECT_EQ(form->controls()["OneShootData1"].caption, "1.5");
  EXPECT_EQ(TextOf(box), "1.5");
  DWORD start = 0, end = 0;
  SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // Start and end are equal, so nothing is selected, and 3 is the length of the text: the caret
  // stands behind the last character, ready for the next key.
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(end, 3u);
}

TEST_F(Win32WindowTest, WhatTheUserTypesAndPicksReachesTheForm) {
  enterMainPage();
  HWND edit = ctl("Edit1");
  SetFocus(edit);
  SendMessageW(edit, WM_CHAR, 'r', 0);
  SendMessageW(edit, WM_CHAR, 'u', 0);
  // No sync is called: typing goes from the control to the form at once, the opposite way to a
  // change made by a handler.
  EXPECT_EQ(form->controls()["Edit1"].caption, "ru");

  HWND unit = ctl("UnitSelComboBox");
  // CB_SETCURSEL sends no CBN_SELCHANGE, so the notice that a user's pick would bring to the
  // parent is sent by hand.
  SendMessageW(unit, CB_SETCURSEL, 0, 0);
  SendMessageW(window->hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(unit), CBN_SELCHANGE), reinterpret_cast<LPARAM>(unit));
  EXPECT_EQ(form->controls()["LabelUnit"].caption, "Bar");
  EXPECT_EQ(TextOf(ctl("LabelUnit")), "Bar");

  // Typed into the record period's edit part.
  COMBOBOXINFO info{};
  // GetComboBoxInfo fails unless cbSize is filled in. It is needed because the typing goes to the
  // edit control inside the combo box and not to the combo box.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(ctl("AreaSel"), &info));
  SetFocus(info.hwndItem);
  // Selecting from 0 to -1 marks the whole text, so the first typed character replaces what was
  // there instead of adding to it.
  SendMessageW(info.hwndItem, EM_SETSEL, 0, -1);
  SendMessageW(info.hwndItem, WM_CHAR, '3', 0);
  SendMessageW(info.hwndItem, WM_CHAR, '0', 0);
  EXPECT_EQ(form->controls()["AreaSel"].caption, "30");
  EXPECT_EQ(form->controls()["AreaSel"].itemIndex, 1);
}

TEST_F(Win32WindowTest, KeysReachingTheStartButtonAreEchoed) {
  enterMainPage();
  form->memo3().clear();
  SendMessageW(ctl("Button4"), WM_CHAR, 200, 0);
  ASSERT_EQ(form->memo3().lines().size(), 2u);
  // The code is echoed as a signed byte: 200 is above 127, so it appears as 200 - 256 = -56.
  EXPECT_EQ(form->memo3().lines()[0], "-56");
}

// ---------------------------------------------------------------- chart and export

TEST_F(Win32WindowTest, ChartPictureIsTheGridUnderTheOverlayUnderTheLiveLayer) {
  // A grid of one colour, so what comes from it is seen.
  background.fill(0x123456);
  enterMainPage();
  // The live canvas counts from the window's corner while the chart picture starts 32 pixels
  // lower, so y = 500 here is read as 500 - 32 = 468 below.
  liveCanvas.SetPenColour(platform::colour::Yellow);
  liveCanvas.MoveTo(100, 500);  // window coordinates: 468 in the picture
  liveCanvas.LineTo(110, 500);
  window->sync();
  const auto picture = window->chartPicture();
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width(), 945);
  ASSERT_EQ(picture->height(), 700);
  EXPECT_EQ(picture->pixel(500, 300), 0x123456u) << "white of the overlay shows the grid";
  EXPECT_EQ(picture->pixel(25, 475), platform::colour::Gray) << "a scale tick of the overlay";
  EXPECT_EQ(picture->pixel(105, 468), platform::colour::Yellow) << "a live segment";
  EXPECT_EQ(picture->pixel(110, 468), 0x123456u) << "the segment's end is not painted";

  // The cursor lies over the chart.
  form->controls()["CursorPanel"].visible = true;
  form->controls()["CursorPanel"].left = 300;
  window->sync();
  const auto withCursor = window->chartPicture();
  EXPECT_EQ(withCursor->pixel(300, 100), platform::colour::Red);

  // A refresh of the window takes the live segments away.
  form->refreshPending = true;
  window->sync();
  EXPECT_EQ(window->chartPicture()->pixel(105, 468), 0x123456u);
}

TEST_F(Win32WindowTest, ChartMenuSpeaksTheInterfaceLanguageAndOffersCsvOnlyAfterARun) {
  enterMainPage();
  // Items are looked up by command id and not by position, so reordering the menu does not break
  // the checks.
  auto itemText = [](HMENU menu, UINT id) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, id, text, 128, MF_BYCOMMAND);
    return Utf8FromWide(text);
  };
  HMENU menu = window->buildContextMenu();
  // The tab character starts the menu's right-hand column, where the shortcut is shown; it is part
  // of the item's text and so must be in the comparison.
  EXPECT_EQ(itemText(menu, app::Win32Window::kMenuSaveCsv), std::string(app::kSaveRunCsvText(0)) + "\tCtrl+S");
  EXPECT_EQ(itemText(menu, app::Win32Window::kMenuSavePng), std::string(app::kSaveChartPngText(0)) + "\tCtrl+Shift+S");
  EXPECT_NE(GetMenuState(menu, app::Win32Window::kMenuSaveCsv, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(GetMenuState(menu, app::Win32Window::kMenuSavePng, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // The menu is handed over to the caller, so each one built must be destroyed here; it is not
  // attached to a window that would do it.
  DestroyMenu(menu);

  form->LanguageComboBoxChange(1);
  // The texts are fixed when the menu is built, so a change of language shows only in a menu built
  // after it.
  menu = window->buildContextMenu();
  EXPECT_EQ(itemText(menu, app::Win32Window::kMenuSavePng), std::string(app::kSaveChartPngText(1)) + "\tCtrl+Shift+S");
  DestroyMenu(menu);

  // The PNG export asks for a file in the interface language.
  window->saveChartPng();
  ASSERT_EQ(dialogs.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs.saveRequests[0].title, app::kSaveChartPngText(1));
  window->saveRunCsv();  // no finished run: nothing is asked
  EXPECT_EQ(dialogs.saveRequests.size(), 1u);
}

// ---------------------------------------------------------------- automation channel

TEST_F(Win32WindowTest, AutomationCommandsWorkThroughTheControls) {
  // These dialogs belong to the automation object alone; the form still asks the fixture's fake
  // dialogs.
  platform::Win32Dialogs shownDialogs;
  app::AutomatedDialogs automatedDialogs(shownDialogs);
  automatedDialogs.setAutomated(true);
  app::Win32Automation automation(*form, *window, automatedDialogs);
  EXPECT_EQ(automation.execute("click Button2"), "error Button2 cannot be clicked\n") << "hidden until connected";
  // No gauge is connected in this test, so the flag is set by hand; sync has to follow, as the
  // command works on the real button and not on the table.
  form->controls()["Button2"].visible = true;
  window->sync();
  EXPECT_EQ(automation.execute("click Button2"), "ok\n");
  EXPECT_FALSE(form->controls()["Panel2"].visible);
  EXPECT_EQ(automation.execute("select TabbedNotebook1 1"), "ok\n");
  EXPECT_EQ(form->controls()["TabbedNotebook1"].itemIndex, 1);
  // settext takes the whole rest of the line, so the blank inside the file name is kept.
  EXPECT_EQ(automation.execute("settext Edit1 run 1.log"), "ok\n");
  EXPECT_EQ(TextOf(ctl("Edit1")), "run 1.log");
  EXPECT_EQ(automation.execute("focus Edit1"), "ok\n");
  const std::string dump = automation.execute("dump");
  // Fields are parted by bars and the line feed is part of the search, so the text has to end
  // there and not merely begin with the name.
  EXPECT_NE(dump.find("ctl Edit1|1|1|952|56|-1|0|run 1.log\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nfocus Edit1\nend\n"), std::string::npos);
  EXPECT_NE(dump.find("\nwindow "), std::string::npos);
  EXPECT_EQ(automation.execute("select Label1 0"), "error Label1 has no items\n");
  EXPECT_EQ(automation.execute("key f1"), "error unknown key f1\n");
  EXPECT_EQ(automation.execute("frobnicate Edit1"), "error unknown command frobnicate\n");
}

// ---------------------------------------------------------------- serial port and scan

// ---------------------------------------------------------------- the session's end

// memo.log is a folder, so the record file cannot be written and a run's lines wait.
class SessionEndTest : public Win32WindowTest {
 protected:
  void SetUp() override {
    // The test's folder is already the current directory, as that member is built before SetUp
    // runs. The folder memo.log must exist before the form is made, so that no record file can
    // take its name first.
    std::filesystem::create_directory("memo.log");
    Win32WindowTest::SetUp();
  }
};

// Logging off or shutting down asks nothing and holds nothing up: what waits
// for the record file is written if it now can be, and the window's end runs
// when the session ends. A close in the same state asks first.
TEST_F(SessionEndTest, TheSessionsEndAsksNothingAndWritesWhatWaits) {
  // The gauge first reports its range and Timer1Timer takes the received bytes in; only then is
  // the main page entered and a run started.
  port.start("COM3", nullptr);
  port.receive(std::string(" 400METER\r\n"));
  form->Timer1Timer();
  enterMainPage();
  form->Button1Click();
  for (const char* reading : {"12.5psi\r\n", "13.5psi\r\n"}) {
    port.receive(std::string(reading));
    form->Timer1Timer();
  }
  // The same button stops the run. The recording flag is checked only after the one-second timer
  // has ticked three times.
  form->Button1Click();
  for (int i = 0; i < 3; ++i) form->SystemOneSecTimerTimer();
  ASSERT_FALSE(form->runState().recording);
  ASSERT_EQ((*form)["LabelRec"].caption, "無法寫入：保留 3 行");

  dialogs.questions.clear();
  // SendMessage returns only when the handler is done, so the question has been asked by now; the
  // pump lets any close that was put off take effect before the window is checked.
  SendMessageW(window->hwnd(), WM_CLOSE, 0, 0);  // no answer given: Cancel, the window stays
  pump();
  EXPECT_EQ(dialogs.questions.size(), 1u);
  ASSERT_TRUE(IsWindow(window->hwnd()));

  // remove also deletes a folder as long as it is empty, which frees the name for the record file.
  std::filesystem::remove("memo.log");  // the file can be written now
  dialogs.questions.clear();
  bool ended = false;
  window->onEnd = [&] { ended = true; };
  // TRUE tells Windows that this program agrees to the session's end. The waiting lines must be
  // written during this call, as there may be little time later.
  EXPECT_EQ(SendMessageW(window->hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_TRUE(dialogs.questions.empty()) << "nothing holds the session's end up";
  EXPECT_FALSE(ended) << "the session may still go on";
  std::string written;
  {
    // The extra block closes the file again before the test goes on, so the open handle cannot
    // stand in the way of another write or of the folder's removal.
    std::ifstream in("memo.log", std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(written.find("12.5"), std::string::npos) << written;
  EXPECT_NE(written.find("13.5"), std::string::npos) << written;
  // Another program can still refuse after the query, and Windows then sends this message with
  // FALSE. Only TRUE means that the session really ends, so only here may onEnd run.
  SendMessageW(window->hwnd(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_TRUE(ended);
  // The lambda refers to a local variable, while the window lives until TearDown; left in place, a
  // later call would write to a variable that is gone.
  window->onEnd = nullptr;
}

TEST(Win32Port, ComNamesAndOpenFailures) {
  struct Name {
    const char* text;
    int number;
  } names[] = {{"COM5", 5}, {"com12", 12}, {"\\\\.\\COM3", 3}, {"COM", 0}, {"COMX", 0}, {"/dev/ttyUSB0", 0}};
  // Zero stands for a name that is no COM port, so it must not be taken for a port number. Lower
  // case and the device prefix are accepted.
  for (const auto& n : names) EXPECT_EQ(platform::ComNumber(n.text), n.number) << n.text;
  // Windows opens ports from COM10 upwards only with the device prefix; a path that already has
  // it, like the pipe below, must pass unchanged.
  EXPECT_EQ(platform::ComDevicePath("COM12"), L"\\\\.\\COM12");
  EXPECT_EQ(platform::ComDevicePath("\\\\.\\pipe\\x"), L"\\\\.\\pipe\\x");
  EXPECT_EQ(platform::OpenFailureFor(ERROR_FILE_NOT_FOUND).code, ENOENT);
  EXPECT_EQ(platform::OpenFailureFor(ERROR_ACCESS_DENIED).code, EBUSY) << "a COM port another program holds";
  EXPECT_EQ(platform::OpenFailureFor(ERROR_GEN_FAILURE).code, EIO);

  platform::Win32WindowSerialPort port;
  std::string error;
  // The name is well formed, so the failure has to come from the system, which knows no such port.
  // The reason is kept for lastOpenFailure after start has returned.
  EXPECT_FALSE(port.start("COM199", &error));
  EXPECT_EQ(port.lastOpenFailure().code, ENOENT);
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(error.empty());
}

TEST(Win32Port, GivenPortsAreReportedAsBridgesWhileTheyExist) {
  const auto extras = app::ExtraPorts({"COM5", "\\\\.\\pipe\\gauge", "COM77"});
  ASSERT_EQ(extras.size(), 3u);
  EXPECT_EQ(extras[0].com, 5);
  // A pipe has no COM number, so it gets 50, and COM77 gets 49, the next one down, instead of its
  // own 77. The numbers must differ, or two ports could not be told apart.
  EXPECT_EQ(extras[1].com, 50);
  EXPECT_EQ(extras[2].com, 49) << "past the COM list: a number of its own";

  platform::FakeDeviceScanner system;
  system.devices = std::vector<platform::UsbDeviceName>{{"USB Mass Storage", ""}};
  app::ExtraPortScanner scanner(system, {extras[0]});
  bool present = false;
  // The lambda reads the flag anew at each call, so the same scanner can first find nothing, told
  // by 0, and then the port once it exists.
  scanner.exists = [&](const std::string&) { return present; };
  EXPECT_EQ(qor::link::FindBridgePort(scanner), 0);
  present = true;
  EXPECT_EQ(qor::link::FindBridgePort(scanner), 5);
}

// ---------------------------------------------------------------- Timer1's pace

TEST(TickPacer, SleepsAfterItsQuietTicksWithTheKeysAtRestAndWakesOnEvents) {
  app::TickPacer pacer(3);
  EXPECT_TRUE(pacer.wake()) << "the first event starts the timer";
  EXPECT_FALSE(pacer.wake()) << "a running timer is not started again";
  EXPECT_FALSE(pacer.afterTick(true));
  EXPECT_FALSE(pacer.afterTick(true));
  EXPECT_TRUE(pacer.afterTick(true)) << "three quiet ticks";
  EXPECT_FALSE(pacer.running());

  // The ticks are counted down while a key is busy, too; only falling asleep is held back. After
  // ten busy ticks the allowance of three is long used up, so the first tick at rest stops the
  // timer.
  EXPECT_TRUE(pacer.wake());
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(pacer.afterTick(false)) << "a key is counted: it keeps ticking";
  EXPECT_TRUE(pacer.afterTick(true));

  // The result is true because the pacer was asleep and the caller must start the timer. The
  // allowance is two ticks here and not the three given to the constructor.
  EXPECT_TRUE(pacer.otherTimer());
  EXPECT_FALSE(pacer.afterTick(true));
  EXPECT_TRUE(pacer.afterTick(true)) << "another timer gives two ticks";
}

TEST(AutomationCommands, WordsAndTheRestOfTheLine) {
  const auto save = app::ParseAutomationCommand("answer-save C:\\runs\\my run.csv");
  EXPECT_EQ(save.verb, "answer-save");
  EXPECT_EQ(save.fromName, "C:\\runs\\my run.csv");
  // arg is the first word after the name and afterName all of them, so a command that takes free
  // text has to read afterName or it would lose everything behind the first blank.
  const auto text = app::ParseAutomationCommand("settext DataEdit 80 32 00");
  EXPECT_EQ(text.name, "DataEdit");
  EXPECT_EQ(text.arg, "80");
  EXPECT_EQ(text.afterName, "80 32 00");
  EXPECT_EQ(app::ParseAutomationCommand("settext Edit1").afterName, "");
  // A line ended by carriage return and line feed may still carry the return; it must not become
  // part of the last word.
  EXPECT_EQ(app::ParseAutomationCommand("key up tap\r").arg, "tap");
  // The bar becomes \p, the backslash is doubled and the line feed becomes \n, so no caption can
  // add a field or a line to the dump, and a reader can undo the change without doubt.
  EXPECT_EQ(app::EscapeDumpField("a|b\\c\nd"), "a\\pb\\\\c\\nd");
  ASSERT_TRUE(app::AutomationKeyNamed("kp7"));
  EXPECT_EQ(app::AutomationKeyNamed("kp7")->virtualKey, VK_NUMPAD7);
  EXPECT_EQ(app::AutomationKeyNamed("period")->virtualKey, VK_OEM_PERIOD);
  // The virtual key of a digit is its character code, so 0 gives 0x30; the digits on the number
  // pad have codes of their own.
  EXPECT_EQ(app::AutomationKeyNamed("0")->virtualKey, 0x30);
  EXPECT_FALSE(app::AutomationKeyNamed("kp."));
}

}  // namespace

namespace {
TEST_F(Win32WindowTest, PictureOfTheWindowShowsItsLabelsAndButtons) {
  const auto picture = window->clientPicture();
  ASSERT_TRUE(picture);
  // Label8's blue title, ButtonEXIT's face in the scroll-bar colour.
  const RECT title = PlaceOf(ctl("Label8"));
  std::set<uint32_t> colours;
  for (int y = title.top; y < title.bottom; ++y)
    for (int x = title.left; x < title.right; ++x) colours.insert(picture->pixel(x, y));
  EXPECT_TRUE(colours.count(platform::colour::Blue)) << "the title's text";
  // PlaceOf measures from the control's parent, so its result serves as a place in this picture
  // only while that parent starts at the window's client corner.
  const RECT exit = PlaceOf(ctl("ButtonEXIT"));
  // Five pixels in from the corner lies past the button's border, so the face is read and not the
  // edge.
  EXPECT_EQ(picture->pixel(exit.left + 5, exit.top + 5), platform::colour::ScrollBar);
}
}  // namespace

namespace {
TEST_F(Win32WindowTest, DoubleClickOnTheFileNameBoxAsksForARecordFile) {
  enterMainPage();
  SendMessageW(ctl("Edit1"), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
  ASSERT_EQ(dialogs.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs.saveRequests[0].title, "Save File");
}

TEST_F(Win32WindowTest, AutomationKeysGoThroughTheSystemsKeyboardState) {
  platform::Win32Dialogs shownDialogs;
  app::AutomatedDialogs automatedDialogs(shownDialogs);
  automatedDialogs.setAutomated(true);
  app::Win32Automation automation(*form, *window, automatedDialogs);
  platform::AsyncKeyState keyboard;
  keyboard.query(platform::ArrowKey::Up);  // forget earlier presses
  EXPECT_EQ(automation.execute("key up press"), "ok\n");
  pump();
  EXPECT_TRUE(keyboard.query(platform::ArrowKey::Up).down);
  // The press went into the system's keyboard state and not just to this window, so without the
  // release the key would count as held for whatever runs next.
  EXPECT_EQ(automation.execute("key up release"), "ok\n");
  pump();
  EXPECT_FALSE(keyboard.query(platform::ArrowKey::Up).down);
}
}  // namespace

namespace {
TEST_F(Win32WindowTest, PaintingPutsTheChartLayersOnTheWindow) {
  background.fill(0x123456);
  enterMainPage();
  liveCanvas.SetPenColour(platform::colour::Yellow);
  liveCanvas.MoveTo(100, 500);
  liveCanvas.LineTo(110, 500);
  window->sync();
  // RDW_UPDATENOW makes the window paint before the call returns, so the copy below cannot catch
  // the picture before the layers are on it.
  RedrawWindow(window->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT client;
  GetClientRect(window->hwnd(), &client);
  platform::GdiBitmap shown(client.right, client.bottom, 0);
  HDC dc = GetDC(window->hwnd());
  BitBlt(shown.dc(), 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  ReleaseDC(window->hwnd(), dc);
  // The chart starts 32 pixels below the top of the client area: row 300 of the chart is row 332
  // here, and live drawing, already in window coordinates, needs no shift.
  EXPECT_EQ(shown.pixel(500, 332), 0x123456u) << "the grid under the overlay's white";
  EXPECT_EQ(shown.pixel(25, 475 + 32), platform::colour::Gray) << "a scale tick";
  EXPECT_EQ(shown.pixel(105, 500), platform::colour::Yellow) << "a live segment";
}
}  // namespace

namespace {
TEST_F(Win32WindowTest, TheFocusedControlHasTheFocusAgainWhenTheWindowIsActiveAgain) {
  enterMainPage();
  SetFocus(ctl("Edit1"));
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  // Both windows belong to this thread, which SetActiveWindow requires; it cannot activate another
  // program's window.
  SetActiveWindow(other);
  EXPECT_NE(GetFocus(), ctl("Edit1"));
  SetActiveWindow(window->hwnd());
  EXPECT_EQ(GetFocus(), ctl("Edit1"));
  DestroyWindow(other);
}
}  // namespace

namespace {
// Each pair is a key and whether it goes up. A list has to release what it presses, last pressed
// first, because SendInput changes the keyboard state of the whole system.
void SendKeys(std::initializer_list<std::pair<WORD, bool>> keys) {
  for (const auto& [vk, up] : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
  }
}

TEST_F(Win32WindowTest, CtrlShiftSSavesTheChartOnTheMainPageOnly) {
  // The first try is made on the start page with the focus in a control, so the missing request is
  // due to the page and not to keys that found no receiver.
  SetFocus(ctl("LanguageComboBox"));
  SendKeys({{VK_CONTROL, false}, {VK_SHIFT, false}, {'S', false}, {'S', true}, {VK_SHIFT, true}, {VK_CONTROL, true}});
  pump();
  EXPECT_TRUE(dialogs.saveRequests.empty()) << "the start page has no chart";
  enterMainPage();
  SetFocus(ctl("Edit1"));
  SendKeys({{VK_CONTROL, false}, {VK_SHIFT, false}, {'S', false}, {'S', true}, {VK_SHIFT, true}, {VK_CONTROL, true}});
  pump();
  ASSERT_EQ(dialogs.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs.saveRequests[0].title, app::kSaveChartPngText(0));
  EXPECT_EQ(TextOf(ctl("Edit1")), "") << "the shortcut types nothing";
}
}  // namespace

namespace {
// ---------------------------------------------------------------- modal loops

// A menu, a message box, a file dialog or moving the window run message loops
// of their own: what they dispatch to the window must wake Timer1 as the
// application's loop does, or a run ends while a menu is open.
TEST_F(Win32WindowTest, MessagesDispatchedByAnotherLoopWakeTimer1) {
  constexpr int kQuiet = 3;
  struct Case {
    const char* name;
    UINT message;
    WPARAM wp;
    int ticks;  // Timer1's ticks before it sleeps again
  };
  const Case cases[] = {
      {"bytes from the port", app::Win32Window::kSerialMessage, 0, kQuiet},
      {"an automation command", app::Win32Window::kAutomationMessage, 0, kQuiet},
      {"another timer", WM_TIMER, 0x7777, app::TickPacer::kTicksAfterOtherTimer},
  };
  int serial = 0;
  window->onSerial = [&](WPARAM) { ++serial; };
  window->startTimers([] { return true; }, kQuiet);
  auto tickUntilAsleep = [&] {
    int ticks = 0;
    // The limit of 100 turns a timer that does not fall asleep into a failed count instead of a
    // test that hangs.
    while (window->timer1Running() && ticks < 100) {
      // The ticks are sent by hand, so the count does not depend on real time passing.
      SendMessageW(window->hwnd(), WM_TIMER, app::Win32Window::kTimer1, 0);
      ++ticks;
    }
    return ticks;
  };
  // The timer has to be asleep before the first case, or finding it running afterwards would prove
  // nothing; each case ends with it asleep for the next one.
  tickUntilAsleep();
  ASSERT_FALSE(window->timer1Running());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Posted, then taken and dispatched as a modal loop does: past the
    // application's pre-translation.
    ASSERT_TRUE(PostMessageW(window->hwnd(), c.message, c.wp, 0));
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, window->hwnd(), c.message, c.message, PM_REMOVE));
    DispatchMessageW(&m);
    EXPECT_TRUE(window->timer1Running());
    EXPECT_EQ(tickUntilAsleep(), c.ticks);
  }
  // Only the first case posts the serial message: it must reach the handler once, so waking the
  // timer neither swallows nor repeats it.
  EXPECT_EQ(serial, 1);
  window->stopTimers();
}

// ---------------------------------------------------------------- labels

HWND TopLevel(HWND w) { return GetAncestor(w, GA_ROOT); }

// What a window shows on the screen, pixel by pixel.
std::unique_ptr<platform::GdiBitmap> Shown(HWND w) {
  RECT r;
  GetClientRect(w, &r);
  // A window may have an empty client area, and a bitmap needs at least one pixel each way.
  auto picture = std::make_unique<platform::GdiBitmap>(std::max<int>(1, r.right), std::max<int>(1, r.bottom), 0);
  HDC dc = GetDC(w);
  BitBlt(picture->dc(), 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
  ReleaseDC(w, dc);
  return picture;
}

bool SamePixels(const platform::GdiBitmap& a, const platform::GdiBitmap& b) {
  // The sizes are compared first, as the loops take their limits from a alone and would read
  // outside a smaller b.
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

// Over the changes a user makes (both languages, the five units, a run, the
// cursor after it), every label shows what a full repaint would show, and no
// label lies over a control that takes input.
TEST_F(Win32WindowTest, EveryLabelIsWholeAfterEveryChangeAndCoversNoInputControl) {
  // Received bytes are only stored by the first call; the Timer1 tick after it acts on them, so
  // both are needed for a reading to show.
  auto send = [&](const std::string& text) {
    form->Comm1ReceiveData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    window->run([&] { form->Timer1Timer(); });
  };
  auto halfSecond = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // The fake clock does not move by itself; without this step the ticks would all fall at the
      // same moment.
      clock.advance(500);
      window->run([&] { form->SystemOneSecTimerTimer(); });
    }
  };
  auto pickUnit = [&](int index) {
    auto& box = (*form)["UnitSelComboBox"];
    // The index and the caption are set before the handler runs, as the form would find them after
    // a user's pick.
    box.itemIndex = index;
    box.caption = box.items[static_cast<std::size_t>(index)];
    window->run([&] { form->UNITselChange(index); });
  };
  // The changes are run in order on one window, so each starts from the state the ones before it
  // left; moving one changes what the later ones test.
  std::vector<std::pair<std::string, std::function<void()>>> changes;
  changes.emplace_back("start page", [] {});
  changes.emplace_back("the gauge's range", [&] { send(" 400METER\r\n"); });
  for (int language : {1, 0}) {
    const std::string in = language ? " (English)" : " (Chinese)";
    // language and unit are captured by value because these functions run after the loops have
    // ended, when the loop variables no longer exist.
    changes.emplace_back("language" + in, [&, language] { window->run([&] { form->LanguageComboBoxChange(language); }); });
    for (int unit = 0; unit < 5; ++unit)
      changes.emplace_back("unit " + std::to_string(unit) + in, [&, unit] { pickUnit(unit); });
  }
  changes.emplace_back("English again", [&] { window->run([&] { form->LanguageComboBoxChange(1); }); });
  changes.emplace_back("the main page", [&] { window->run([&] { form->Button2Click(); }); });
  changes.emplace_back("the trigger page", [&] { pickTab(1); });
  changes.emplace_back("back to the continuous page", [&] { pickTab(0); });
  changes.emplace_back("unit Kpa", [&] { pickUnit(4); });
  changes.emplace_back("a run", [&] {
    halfSecond(2);
    window->run([&] { form->Button1Click(); });
    for (const char* line : {"1psi\r\n", "5800.5psi\r\n", "-0.05psi\r\n", "0.083MPa\r\n", "250.0BAR\r\n"}) send(line);
  });
  changes.emplace_back("unit Bar during the run", [&] { pickUnit(0); });
  changes.emplace_back("stopped: the cursor and its label", [&] {
    window->run([&] { form->Button1Click(); });
    halfSecond(2);
    window->run([&] { form->Timer1Timer(); });
  });
  changes.emplace_back("Chinese on the main page", [&] {
    window->run([&] { form->LanguageComboBoxChange(0); });
    window->run([&] { form->Timer1Timer(); });
  });

  int labelsSeen = 0;
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    window->sync();
    pump();
    // What the user sees: the visible controls within the client area.
    RECT client;
    GetClientRect(window->hwnd(), &client);
    MapWindowPoints(window->hwnd(), nullptr, reinterpret_cast<POINT*>(&client), 2);
    std::vector<HWND> labels, inputs;
    for (const Control& c : form->controls().all()) {
      HWND w = ctl(c.name.c_str());
      RECT r, seen;
      // Left out are controls without a window of their own, hidden ones, also those on a hidden
      // page, and those that do not lie inside this window.
      if (!w || !IsWindowVisible(w) || TopLevel(w) != window->hwnd()) continue;
      GetWindowRect(w, &r);
      if (!IntersectRect(&seen, &r, &client)) continue;
      if (c.kind == ControlKind::Label) labels.push_back(w);
      if (app::TakesInput(c.kind)) inputs.push_back(w);
    }
    for (HWND label : labels) {
      const std::string which = window->controlNameOf(label);
      // The label's present pixels must be copied before the forced repaint; afterwards a part
      // left undrawn would be filled in and could not be noticed.
      const auto shown = Shown(label);
      RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
      const auto repainted = Shown(label);
      EXPECT_TRUE(SamePixels(*shown, *repainted)) << which << " \"" << TextOf(label) << "\" is not drawn whole";
      RECT l;
      GetWindowRect(label, &l);
      for (HWND input : inputs) {
        RECT i, both;
        GetWindowRect(input, &i);
        // Right and bottom are exclusive, so a label that only touches an input control's edge has
        // no common area and passes.
        EXPECT_FALSE(IntersectRect(&both, &l, &i)) << which << " lies over " << window->controlNameOf(input);
      }
      ++labelsSeen;
    }
  }
  EXPECT_EQ(TextOf(ctl("LabelUnit")), "Bar") << "the changes reached the window";
  EXPECT_TRUE(IsWindowVisible(ctl("LabelShow"))) << "the cursor's label was among them";
  // Guards against a loop that passes because it found no visible label to compare.
  EXPECT_GT(labelsSeen, 0);
}

// The cursor's label is measured in its own font: the form keeps the label
// (two lines: value and unit, then the sample's time) whole inside the chart.
TEST_F(Win32WindowTest, TheCursorLabelIsMeasuredInItsFont) {
  ASSERT_TRUE(form->measureCursorLabel);
  const auto [oneW, oneH] = form->measureCursorLabel("0.861 Bar");
  const auto [twoW, twoH] = form->measureCursorLabel("0.861 Bar\n12 sec");
  EXPECT_GT(oneW, 0);
  EXPECT_EQ(twoW, oneW) << "the wider line decides";
  EXPECT_GT(twoH, oneH) << "two lines are taller than one";
  // The measure is a function the window lends to the form. It has to be taken back with the
  // window, since the form lives on here and would otherwise call into an object that is gone.
  window.reset();
  EXPECT_FALSE(form->measureCursorLabel) << "no measure of a window that is gone";
}

// ---------------------------------------------------------------- the screen

// The form centres the window on the screen; where that does not lie inside
// the monitor's work area, the window is centred in the work area, its
// caption never above the work area's top.
TEST_F(Win32WindowTest, TheWindowLiesInTheWorkAreaOfItsMonitor) {
  struct Case {
    const char* name;
    int screenWidth, screenHeight;
    app::Box work;
    int left, top;  // the main page's corner
  };
  // A work area is left, top, width and height. On 1366 x 768 the screen's centre gives y = 2 and
  // a foot at 766, below 728; centring in the work area gives -18, raised to 0. On the second
  // monitor, -1280 + (1280 - 1220) / 2 = -1250.
  const Case cases[] = {
      {"1920 x 1080, taskbar at the foot", 1920, 1080, {0, 0, 1920, 1040}, 350, 158},
      {"1920 x 1080, taskbar at the top", 1920, 1080, {0, 40, 1920, 1040}, 350, 158},
      {"1366 x 768 laptop", 1366, 768, {0, 0, 1366, 728}, 73, 0},
      {"1280 x 720", 1280, 720, {0, 0, 1280, 680}, 30, 0},
      {"second monitor left of the first", 1920, 1080, {-1280, 0, 1280, 984}, -1250, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workArea = c.work;
    form->setScreenSize(c.screenWidth, c.screenHeight);
    // Goes back to the start page first, so that entering the main page places the window anew for
    // this screen instead of keeping the corner of the case before.
    form->ButtonMainClick();
    window->sync();
    enterMainPage();
    RECT r;
    GetWindowRect(window->hwnd(), &r);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.right - r.left, 1220) << "the size stays";
    EXPECT_GE(r.top, c.work.top) << "the caption is never above the work area";
  }
}
}  // namespace
