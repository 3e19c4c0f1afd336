/*
 * Shows a form as native Win32 controls and carries the user's actions back to it. build() makes a
 * window per form control and records it in bound_, next to a copy of the state last applied;
 * sync() compares the form with those copies and sends the differences. In the other direction
 * window messages reach handle() or the control subclass, which turn them into calls on the form.
 * The chart is no control: it is composed pixel by pixel from the shared pictures, on screen and
 * for export alike. create() must succeed before the rest is used, and syncing_ keeps changes made
 * by sync() from being taken for the user's.
 */
#include "app/win32/win32_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <functional>

#include "app/core/bindings.h"
#include "app/core/language.h"
#include "app/core/layout.h"
#include "platform/win32/text.h"
#include "platform/win32/wic_image.h"

namespace app {

using platform::Control;
using platform::ControlKind;
using platform::ToColorRef;
using platform::win32::Utf8FromWide;
using platform::win32::WideFromUtf8;

namespace {

const wchar_t kWindowClass[] = L"TKAVIspForm";
const wchar_t kPanelClass[] = L"QorPanel";
// Added to a combo box's own height, because the height of a drop-down combo box window covers its
// dropped list as well.
constexpr int kComboDropHeight = 240;
// The window's own font (controls without one of their own use it).
const char kWindowFontFamily[] = "MS Sans Serif";
// The fallback of effectiveFont() for a control with no size of its own or from a parent.
// fontFor() passes sizes on negated, so this is a character height, not a cell height.
constexpr int kWindowFontPx = 11;

// Shared by the window's creation and by the frame arithmetic in outerSizeFor(); with different
// styles there the client area would come out wrong. WS_CLIPCHILDREN keeps paint() from drawing
// over the child controls.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

// AdjustWindowRectExForDpi (Windows 10 1607 and later), looked up at run time.
using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
// The lookup runs once, on the first call, and its result is kept. It is null where user32.dll has
// no such function, so the caller must test it before use.
AdjustForDpi AdjustForDpiFunction() {
  static const AdjustForDpi f = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<AdjustForDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")))
                  : nullptr;
  }();
  return f;
}

bool isEditableCombo(const Control& c) {
  const ControlBinding* b = BindingFor(c.name);
  return b && b->editable;
}

// GetWindowTextW writes a terminating null, so the buffer is one longer than the text and is cut
// back afterwards: five characters use a buffer of six and return a string of five. A window
// without text gives an empty string.
std::wstring textOf(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// The top-level window carries the object in its user data, so this works from a control at
// whatever depth. The result is null before WM_NCCREATE has stored the pointer and after it has
// been cleared; callers must test it.
Win32Window* windowOf(HWND hwnd) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  return root ? reinterpret_cast<Win32Window*>(GetWindowLongPtrW(root, GWLP_USERDATA)) : nullptr;
}

// Messages a container passes on to the main window: its controls' commands,
// notifications, colours and owner drawing.
bool isForwarded(UINT msg) {
  // Windows sends these to a control's direct parent. For a control inside a panel or a group box
  // that is not the main window, so without the hand-over its clicks and colours would not reach
  // handle().
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX: return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- set-up

Win32Window::Win32Window(Form& form, Pictures pictures) : form_(form), pictures_(pictures) {}

// The measuring callback holds this object, so the form lets go of it first. The user data is
// cleared before DestroyWindow(), so messages sent during destruction go to DefWindowProcW() and
// not to handle(): the WM_DESTROY branch, with its onEnd and PostQuitMessage(), does not run on
// this path. If the window was closed earlier, hwnd_ is already null and nothing is left to
// destroy.
Win32Window::~Win32Window() {
  form_.setTextMeasure(nullptr);
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

// Returns false when a window class or the window cannot be made; the controls are built only
// after both are there. Class registration is per process, so a class left from an earlier window
// counts as success.
bool Win32Window::create(HINSTANCE instance, HICON icon) {
  instance_ = instance;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = nullptr;  // the window paints all of its client area
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  WNDCLASSEXW pc{};
  pc.cbSize = sizeof pc;
  pc.lpfnWndProc = PanelProc;
  pc.hInstance = instance;
  pc.hCursor = wc.hCursor;
  pc.lpszClassName = kPanelClass;
  if (!RegisterClassExW(&pc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  // A fixed single-border window with system menu and minimise box.
  const DWORD style = kWindowStyle;
  const WindowState& w = form_.window();
  // The last argument hands this object to WM_NCCREATE, which sets hwnd_ before CreateWindowExW()
  // returns, so messages sent during creation already reach handle(). The size here is
  // provisional: applyWindow() sets the one corrected for the frame.
  hwnd_ = CreateWindowExW(kWindowExStyle, kWindowClass, WideFromUtf8(w.caption).c_str(), style, w.left, w.top,
                          std::max(1, w.width), std::max(1, w.height), nullptr, nullptr, instance, this);
  if (!hwnd_) return false;
  // The form sizes the labels, and keeps the cursor's label inside the
  // chart, with the size their text takes in the label's font.
  form_.setTextMeasure([this](const Control& c, const std::string& caption) { return labelTextSize(c, caption); });
  // Comes after the measuring callback is set, because build() applies each control and asks the
  // form for the boxes of the labels. sync() then places the window itself.
  build();
  sync();
  return true;
}

void Win32Window::show(int showCommand) {
  ShowWindow(hwnd_, showCommand);
  UpdateWindow(hwnd_);
  // The first control in tab order takes the focus.
  if (HWND first = GetNextDlgTabItem(hwnd_, nullptr, FALSE)) SetFocus(first);
}

// Null both for an unknown name and for a control without a window, such as a chart picture. The
// map holds positions in bound_, not pointers.
HWND Win32Window::control(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : bound_[it->second].hwnd;
}

// Returns 0 for an unknown name; the ids given out by build() start at kControlIdBase.
int Win32Window::controlId(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? 0 : bound_[it->second].id;
}

// Climbs from the given window towards the main window and returns the first control met, so a
// window inside a control, such as the edit box of a combo box, leads to that control. The main
// window itself and a null handle give null.
Win32Window::Bound* Win32Window::boundOf(HWND hwnd) {
  for (HWND h = hwnd; h && h != hwnd_; h = GetParent(h)) {
    for (Bound& b : bound_) {
      if (b.hwnd && (b.hwnd == h || b.edit == h)) return &b;
    }
  }
  return nullptr;
}

const Win32Window::Bound* Win32Window::boundOf(HWND hwnd) const {
  // The search changes nothing, so the const form borrows the other one and hands its result back
  // as const.
  return const_cast<Win32Window*>(this)->boundOf(hwnd);
}

// An empty name means that the window belongs to no control; isExitTo() uses the same convention
// for a focus that goes elsewhere.
std::string Win32Window::controlNameOf(HWND window) const {
  const Bound* b = window ? boundOf(window) : nullptr;
  return b ? b->control->name : std::string();
}

// Makes the bare window; text, font, items and state follow in applyControl(). For a child window
// the menu argument is the control's id, which comes back in WM_COMMAND. A null result is normal
// for an image and means that the main window paints it.
HWND Win32Window::createControl(const Control& c, HWND parent, int id, bool* editableCombo) {
  const DWORD child = WS_CHILD | WS_CLIPSIBLINGS;
  const auto menu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
  // Negative sizes from the form are raised to zero. The position is relative to the parent's
  // client area, as the form's coordinates for a nested control are.
  auto make = [&](DWORD exStyle, const wchar_t* cls, DWORD style) {
    return CreateWindowExW(exStyle, cls, L"", child | style, c.left, c.top, std::max(0, c.width),
                           std::max(0, c.height), parent, menu, instance_, nullptr);
  };
  *editableCombo = false;
  switch (c.kind) {
    case ControlKind::Label: return make(0, L"STATIC", SS_LEFT | SS_NOPREFIX);
    // BS_OWNERDRAW makes Windows ask for the button's looks with WM_DRAWITEM, which ends in
    // drawButton(); a standard push button would not take the form's colour.
    case ControlKind::Button: return make(0, L"BUTTON", WS_TABSTOP | BS_OWNERDRAW);
    case ControlKind::Edit: return make(WS_EX_CLIENTEDGE, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL);
    case ControlKind::Memo:
      return make(WS_EX_CLIENTEDGE, L"EDIT",
                  WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL);
    // A list box is made as a drop-down combo box too, which is why applyControl() and onCommand()
    // use the CB_ and CBN_ codes for both kinds.
    case ControlKind::ListBox:
    case ControlKind::ComboBox: {
      *editableCombo = isEditableCombo(c);
      HWND h = CreateWindowExW(0, L"COMBOBOX", L"",
                               child | WS_TABSTOP | WS_VSCROLL | (*editableCombo ? CBS_DROPDOWN | CBS_AUTOHSCROLL
                                                                                 : CBS_DROPDOWNLIST),
                               c.left, c.top, c.width, c.height + kComboDropHeight, parent, menu, instance_, nullptr);
      return h;
    }
    // BS_CHECKBOX does not tick itself. A click only sends BN_CLICKED, the form decides, and
    // applyControl() sets the tick, so the box cannot disagree with the form.
    case ControlKind::CheckBox: return make(0, L"BUTTON", WS_TABSTOP | BS_CHECKBOX);
    // WS_EX_CONTROLPARENT, here and on panels, lets GetNextDlgTabItem() step into the container;
    // without it Tab would pass over the controls inside.
    case ControlKind::GroupBox: return make(WS_EX_CONTROLPARENT, L"BUTTON", BS_GROUPBOX);
    case ControlKind::Panel: return make(WS_EX_CONTROLPARENT, kPanelClass, WS_CLIPCHILDREN);
    case ControlKind::TabSet: return make(0, WC_TABCONTROLW, WS_TABSTOP | TCS_TABS);
    case ControlKind::Image: return nullptr;  // painted by the window itself
  }
  return nullptr;
}

// Parents must come before their children in the form's list, since control() finds only what has
// been built so far. Each Bound keeps a pointer to the form's control, so that list must not move
// its elements while the window exists.
void Win32Window::build() {
  const auto& all = form_.controls().all();
  // Applying a control sends messages whose handlers may hold a pointer into bound_. Reserving the
  // full size up front keeps the vector from moving its elements as it grows.
  bound_.reserve(all.size());
  int id = kControlIdBase;
  for (const Control& c : all) {
    HWND parent = c.parent.empty() ? hwnd_ : control(c.parent);
    Bound b;
    b.control = &c;
    b.binding = BindingFor(c.name);
    // Ids follow the list without gaps, images included, because onCommand() subtracts
    // kControlIdBase to get the position in bound_: the third control has id kControlIdBase + 2
    // and is bound_[2].
    b.id = id++;
    b.hwnd = parent ? createControl(c, parent, b.id, &b.editableCombo) : nullptr;
    if (b.hwnd) {
      // The subclass gives controlMessage() the first look at the control's messages. Number 1
      // marks the control itself, number 2 the edit box inside an editable combo box.
      SetWindowSubclass(b.hwnd, ControlSubclass, 1, reinterpret_cast<DWORD_PTR>(this));
      if (b.editableCombo) {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        // Typing and focus messages of an editable combo box go to its inner edit box and not to
        // the combo box window, so that box is found and subclassed too.
        if (GetComboBoxInfo(b.hwnd, &info) && info.hwndItem) {
          b.edit = info.hwndItem;
          SetWindowSubclass(b.edit, ControlSubclass, 2, reinterpret_cast<DWORD_PTR>(this));
        }
      }
    }
    // The control is entered in both tables before it is applied, because labelTextSize() looks it
    // up by name and the colour handlers look it up by window while applyControl() runs. The
    // forced call sends the full state, as nothing has been applied yet.
    byName_[c.name] = bound_.size();
    bound_.push_back(std::move(b));
    applyControl(bound_.back(), true);
  }
  // The Tab move after Start leads from the start button to the file name box.
  if (HWND start = control("Button4"), edit = control("Edit1"); start && edit)
    SetWindowPos(edit, start, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// ---------------------------------------------------------------- fonts and colours

HFONT Win32Window::fontFor(const std::string& family, int px, bool bold) {
  // Fonts are made once per family, size and weight and stay in fonts_. WM_SETFONT does not copy
  // the font, so a handle must live as long as a control uses it, and callers must not delete what
  // they get.
  const auto key = std::make_tuple(family, px, bold);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second.get();
  // A negative height asks for the character height without internal leading; a positive one would
  // mean the whole cell and give smaller letters.
  HFONT f = CreateFontW(-px, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                        WideFromUtf8(family).c_str());
  fonts_.emplace(key, f);
  return f;
}

// Family and size are inherited separately, each from the nearest ancestor that sets it, with an
// empty family and size 0 meaning unset. A control of 13 px without a family, in a panel set to
// Arial at 16 px, gets Arial at 13 px. Bold is not inherited. An unknown parent ends the climb,
// and the window's font fills what is still unset.
std::tuple<std::string, int, bool> Win32Window::effectiveFont(const Control& c) const {
  std::string family = c.font.family;
  int px = c.font.px;
  for (const Control* p = &c; (family.empty() || px == 0) && !p->parent.empty();) {
    auto it = byName_.find(p->parent);
    if (it == byName_.end()) break;
    p = bound_[it->second].control;
    if (family.empty()) family = p->font.family;
    if (px == 0) px = p->font.px;
  }
  if (family.empty()) family = kWindowFontFamily;
  if (px == 0) px = kWindowFontPx;
  return {family, px, c.font.bold};
}

// Looks at the direct parent alone: a control on a panel takes the panel's colour, and one in a
// group box or on the window takes the button face.
uint32_t Win32Window::backgroundOf(const Control& c) const {
  if (!c.parent.empty()) {
    auto it = byName_.find(c.parent);
    if (it != byName_.end() && bound_[it->second].control->kind == ControlKind::Panel)
      return bound_[it->second].control->colour;
  }
  return platform::colour::ButtonFace;
}

// A brush returned from a WM_CTLCOLOR message is used after the handler has returned and is not
// freed by Windows. It is therefore kept in brushes_ and reused for the same colour; a local brush
// would be gone too early, and a new one per message would pile up.
HBRUSH Win32Window::brushFor(uint32_t rgb) {
  if (auto it = brushes_.find(rgb); it != brushes_.end()) return it->second.get();
  HBRUSH b = CreateSolidBrush(ToColorRef(rgb));
  brushes_.emplace(rgb, b);
  return b;
}

// Sets the text and background colours in the device context and returns the brush for the rest of
// the control's area. A result of 0 means no choice was made, and handle() then falls through to
// the system's default.
LRESULT Win32Window::colourFor(HDC dc, HWND window, bool editBackground) {
  Bound* b = boundOf(window);
  if (!b) return 0;
  const Control& c = *b->control;
  SetTextColor(dc, ToColorRef(c.font.colour));
  const bool edit = c.kind == ControlKind::Edit || c.kind == ControlKind::Memo ||
                    c.kind == ControlKind::ComboBox || c.kind == ControlKind::ListBox;
  if (edit || editBackground) {
    if (!IsWindowEnabled(window)) return 0;  // the system's look of a disabled box
    SetBkColor(dc, ToColorRef(platform::colour::White));
    return reinterpret_cast<LRESULT>(brushFor(platform::colour::White));
  }
  const uint32_t bg = backgroundOf(c);
  SetBkColor(dc, ToColorRef(bg));
  return reinterpret_cast<LRESULT>(brushFor(bg));
}

// Draws in layers: the system's frame, the form's colour inside it, the caption, then the focus
// mark. The colour goes over the middle of the frame, so the frame has to come first.
void Win32Window::drawButton(const DRAWITEMSTRUCT& d) {
  Bound* b = boundOf(d.hwndItem);
  if (!b) return;
  const Control& c = *b->control;
  HDC dc = d.hDC;
  RECT r = d.rcItem;
  const bool pushed = (d.itemState & ODS_SELECTED) != 0;
  DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
  RECT face = r;
  // Two pixels are left at each side for the frame's edge: a button of 75 by 25 gets a coloured
  // face of 71 by 21.
  InflateRect(&face, -2, -2);
  ::FillRect(dc, &face, brushFor(c.colour));
  const auto [family, px, bold] = effectiveFont(c);
  platform::GdiSelection font(dc, fontFor(family, px, bold));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, (d.itemState & ODS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT) : ToColorRef(c.font.colour));
  RECT text = face;
  // The caption moves one pixel right and down with the pressed frame.
  if (pushed) OffsetRect(&text, 1, 1);
  const std::wstring caption = WideFromUtf8(c.caption);
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (d.itemState & ODS_FOCUS) {
    RECT focus = r;
    InflateRect(&focus, -4, -4);
    DrawFocusRect(dc, &focus);
  }
}

// ---------------------------------------------------------------- applying the form

std::pair<int, int> Win32Window::labelTextSize(const Control& c, const std::string& caption) {
  // DT_CALCRECT measures without drawing. The rectangle starts at the origin, so its right and
  // bottom edges are the width and height. Line breaks in the caption add height, long lines are
  // not wrapped, and an empty caption gives 0 by 0. The font must be the one applyControl() sets,
  // or the label's box would not fit its text.
  HWND w = control(c.name);
  const platform::WindowDc dc(w ? w : hwnd_);
  const auto [family, px, bold] = effectiveFont(c);
  const platform::GdiSelection font(dc.get(), fontFor(family, px, bold));
  const std::wstring text = WideFromUtf8(caption);
  RECT r{0, 0, 0, 0};
  if (!text.empty())
    DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
  return {static_cast<int>(r.right), static_cast<int>(r.bottom)};
}

// Brings one native control up to the form's state. b.applied holds what was last sent, so
// unchanged parts are left alone and the caret, selection and drawing are not disturbed. With
// force the whole state is sent.
void Win32Window::applyControl(Bound& b, bool force) {
  const Control& c = *b.control;
  if (!force && SameShownState(c, b.applied)) return;
  // A reference to the stored copy: the comparisons below need the old state, so it is overwritten
  // at the end and not before.
  Control& last = b.applied;
  HWND w = b.hwnd;
  if (!w) {
    // The chart's pictures: painted by the window.
    if (force || c.visible != last.visible) {
      const RECT r{c.left, c.top, c.left + c.width, c.top + c.height};
      if (hwnd_) InvalidateRect(hwnd_, &r, FALSE);
    }
    last = c;
    return;
  }
  const bool fontChanged = force || c.font.family != last.font.family || c.font.px != last.font.px ||
                           c.font.bold != last.font.bold;
  // A label's size follows its text and font.
  const bool geometryChanged = force || c.left != last.left || c.top != last.top || c.width != last.width ||
                               c.height != last.height || c.caption != last.caption ||
                               (c.kind == ControlKind::Label && fontChanged);
  if (fontChanged) {
    const auto [family, px, bold] = effectiveFont(c);
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(family, px, bold)), FALSE);
  }
  // The size first, then the text: a label's text is drawn at the size it
  // has, so a caption set before the label grows is drawn cut or wrapped.
  if (geometryChanged) {
    // The form's box is the starting point; labels and combo boxes replace part or all of it
    // below.
    int left = c.left, top = c.top, width = c.width, height = c.height;
    if (c.kind == ControlKind::Label) {
      // Labels size themselves to their text, as the original's do, clear of
      // the controls that take input.
      const Box box = form_.labelBox(c);
      left = box.left, top = box.top, width = box.width, height = box.height;
    } else if (c.kind == ControlKind::ComboBox || c.kind == ControlKind::ListBox) {
      // The height asked for is the closed box's; the list drops below it.
      SendMessageW(w, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(1, c.height - 6));
      // CB_SETITEMHEIGHT with -1 sets the closed box's field, not the list's lines, and leaves 6
      // pixels for the border. A control 21 high gets a field of 15 and a window height of 21 plus
      // the drop height, 261.
      height = c.height + kComboDropHeight;
    }
    // SWP_NOZORDER makes the null second argument ignored and keeps the z-order, on which the Tab
    // order depends. SWP_NOCOPYBITS drops the old pixels, so that text drawn at the former size is
    // not carried over.
    SetWindowPos(w, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  }
  if (force || c.caption != last.caption || c.items != last.items || c.itemIndex != last.itemIndex ||
      c.checked != last.checked || c.readOnly != last.readOnly || c.maxLength != last.maxLength) {
    const std::wstring text = WideFromUtf8(c.caption);
    switch (c.kind) {
      case ControlKind::Label:
      case ControlKind::Button:
      case ControlKind::GroupBox:
        if (textOf(w) != text) SetWindowTextW(w, text.c_str());
        break;
      case ControlKind::CheckBox:
        if (textOf(w) != text) SetWindowTextW(w, text.c_str());
        SendMessageW(w, BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      case ControlKind::Edit:
        // Setting the text of an edit box puts the caret back at the start, so it is done only
        // when the box shows something else. A box the user is typing in stays undisturbed.
        if (textOf(w) != text) SetWindowTextW(w, text.c_str());
        SendMessageW(w, EM_SETREADONLY, c.readOnly ? TRUE : FALSE, 0);
        // A limit of 0 restores the edit control's own maximum, so a maxLength of zero or less
        // means no limit from the form. The limit binds typing, not text set by the program.
        SendMessageW(w, EM_SETLIMITTEXT, c.maxLength > 0 ? static_cast<WPARAM>(c.maxLength) : 0, 0);
        break;
      case ControlKind::Memo: break;  // the memo's lines live in the form
      case ControlKind::ListBox:
      case ControlKind::ComboBox: {
        // Refilling the list drops its selection and the text of the box, so it is done only for
        // changed items, and the selection is sent again afterwards in either case.
        if (force || c.items != last.items) {
          SendMessageW(w, CB_RESETCONTENT, 0, 0);
          for (const auto& item : c.items) {
            const std::wstring wi = WideFromUtf8(item);
            SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wi.c_str()));
          }
        }
        SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(c.itemIndex), 0);
        // Must follow CB_SETCURSEL, which puts the selected item's text in the box or clears it
        // for index -1. In the other order, typed text that is no item of the list would be lost.
        if (b.editableCombo && textOf(w) != text) SetWindowTextW(w, text.c_str());
        break;
      }
      case ControlKind::TabSet: {
        if (force || c.items != last.items) {
          SendMessageW(w, TCM_DELETEALLITEMS, 0, 0);
          int i = 0;
          for (const auto& item : c.items) {
            // TCITEMW takes a writable pointer, hence the non-const copy. The tab control copies
            // the text on insertion, so it need only last for the call.
            std::wstring wi = WideFromUtf8(item);
            TCITEMW t{};
            t.mask = TCIF_TEXT;
            t.pszText = wi.data();
            SendMessageW(w, TCM_INSERTITEMW, static_cast<WPARAM>(i++), reinterpret_cast<LPARAM>(&t));
          }
        }
        // TCM_SETCURSEL sends no TCN_SELCHANGE, so a page chosen by the form does not come back as
        // a click by the user.
        SendMessageW(w, TCM_SETCURSEL, static_cast<WPARAM>(c.itemIndex), 0);
        break;
      }
      default: break;
    }
  }
  if (force || c.colour != last.colour || c.font.colour != last.font.colour ||
      (c.kind == ControlKind::Label && geometryChanged))
    InvalidateRect(w, nullptr, TRUE);
  if (force || c.enabled != last.enabled) {
    // A control that loses the focus by being disabled leaves it with the
    // window, and the next Tab moves on from that control.
    const HWND focus = GetFocus();
    // IsChild() covers the inner edit box of a combo box. Windows does not move the focus off a
    // control that is being disabled, and keys would then go nowhere. The handle is kept in
    // disabledFocus_ until moveFocusByTab() uses it or the window itself loses the focus.
    if (!c.enabled && focus && (focus == w || IsChild(w, focus))) {
      SetFocus(hwnd_);
      disabledFocus_ = w;
    }
    EnableWindow(w, c.enabled ? TRUE : FALSE);
  }
  // SW_SHOWNA shows the control without activating it, so that appearing does not take the focus.
  if (force || c.visible != last.visible) ShowWindow(w, c.visible ? SW_SHOWNA : SW_HIDE);
  last = c;
}

// Moves or sizes the window only when the form's own numbers changed, so a position corrected for
// the work area is not applied again at each sync().
void Win32Window::applyWindow(bool force) {
  const WindowState& s = form_.window();
  if (force || s.caption != appliedWindow_.caption) SetWindowTextW(hwnd_, WideFromUtf8(s.caption).c_str());
  if (force || s.width != appliedWindow_.width || s.height != appliedWindow_.height || s.left != appliedWindow_.left ||
      s.top != appliedWindow_.top) {
    // Outer sizes: on Windows the frame is part of the window's width and
    // height. The client area is the one the frame leaves at 100 % display
    // scaling, whatever the frame takes here; the window lies within the
    // work area of its monitor.
    const SIZE outer = outerSizeFor(s.width, s.height);
    const Box placed = PlaceOnWorkArea(Box{s.left, s.top, outer.cx, outer.cy}, workAreaFor(s.left, s.top, outer));
    // This sends WM_WINDOWPOSCHANGED at once. syncing_ is set at that point, so the handler does
    // not mistake the placement for a move by the user and write it back to the form.
    SetWindowPos(hwnd_, nullptr, placed.left, placed.top, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The form's values are stored, not the placed ones, because the next comparison is against the
  // form.
  appliedWindow_ = s;
  windowApplied_ = true;
}

// Adds the difference between the frame here and the frame at 96 DPI, so that the client area
// keeps its size. With a frame of 16 by 39 at 96 DPI and 26 by 59 here, 800 by 600 becomes 810 by
// 620, and both leave a client area of 784 by 561. Equal frames change nothing.
SIZE Win32Window::outerSizeFor(int width, int height) const {
  width = std::max(1, width);
  height = std::max(1, height);
  // Adjusting an empty rectangle yields the frame alone, as its extent then holds no client area.
  RECT here{0, 0, 0, 0};
  AdjustWindowRectEx(&here, kWindowStyle, FALSE, kWindowExStyle);
  RECT at100{0, 0, 0, 0};
  if (AdjustForDpi adjust = AdjustForDpiFunction(); !adjust || !adjust(&at100, kWindowStyle, FALSE, kWindowExStyle, 96))
    at100 = here;  // Windows 7 to 8.1: the frame as it is
  const int dx = (here.right - here.left) - (at100.right - at100.left);
  const int dy = (here.bottom - here.top) - (at100.bottom - at100.top);
  return SIZE{width + dx, height + dy};
}

Box Win32Window::workAreaFor(int left, int top, SIZE outer) const {
  // A workArea function, when set, replaces the monitor query.
  if (workArea) return workArea();
  const RECT r{left, top, left + outer.cx, top + outer.cy};
  // The nearest monitor is taken even when the window would lie outside the desktop. If the query
  // fails, the whole primary screen serves as the area.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) {
    return Box{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  const RECT& w = info.rcWork;
  return Box{w.left, w.top, w.right - w.left, w.bottom - w.top};
}

// Turns a changed area of a picture into client coordinates and asks for a repaint of the part
// inside the window. An empty area does nothing. No erase is requested, as paint() covers the
// background itself.
void Win32Window::invalidateChart(const RECT& pictureRect, int offsetX, int offsetY) {
  if (IsRectEmpty(&pictureRect)) return;
  RECT r = pictureRect;
  OffsetRect(&r, offsetX, offsetY);
  RECT client;
  GetClientRect(hwnd_, &client);
  RECT visible;
  if (IntersectRect(&visible, &r, &client)) InvalidateRect(hwnd_, &visible, FALSE);
}

// Setting texts and sizes sends messages straight back into this object. syncing_ makes a nested
// call return at once and lets the event handlers ignore what the program itself caused. After the
// window is gone the call does nothing.
void Win32Window::sync() {
  if (syncing_ || !hwnd_) return;
  syncing_ = true;
  // Windows' error texts in the interface language (English where it has none).
  platform::win32::SetErrorTextLanguage(platform::win32::ErrorTextLanguageFor(form_.uiLanguage() == Chinese));
  for (Bound& b : bound_) applyControl(b, false);
  applyWindow(!windowApplied_);
  if (form_.refreshPending) {
    // The window is repainted from its pictures: the live segments go.
    form_.refreshPending = false;
    pictures_.live.fill(kUndrawn);
    // The result is dropped on purpose: the whole window is invalidated next, so the areas
    // collected so far no longer matter.
    pictures_.liveCanvas.takeChanged();
    InvalidateRect(hwnd_, nullptr, FALSE);
  }
  // The overlay's coordinates start at the chart's corner and need its offset; the live picture's
  // are already client coordinates.
  invalidateChart(pictures_.imageUpCanvas.takeChanged(), kChartLeft, kChartTop);
  invalidateChart(pictures_.liveCanvas.takeChanged(), 0, 0);
  syncing_ = false;
  // The flag is cleared first, so one request gives one WM_CLOSE. The message is posted and not
  // sent, so closing starts after the current call has returned and not in the middle of it.
  if (form_.window().closeRequested) {
    form_.window().closeRequested = false;
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  }
}

// ---------------------------------------------------------------- painting

void Win32Window::composeLayers(platform::GdiBitmap& out, const RECT& r, int originX, int originY) const {
  // Builds each pixel from the bottom up: button face, background, overlay, live drawing; a later
  // layer replaces the earlier ones. r is in client coordinates, and the origin is the client
  // point that lands at (0, 0) of out. When the origin is the area's corner, the client pixel 5
  // right and 3 down from it goes to (5, 3).
  const Control& base = form_.controls()["ImgBase"];
  const Control& up = form_.controls()["ImageUp"];
  const platform::GdiBitmap* background = base.visible ? pictures_.background : nullptr;
  const bool overlay = up.visible;
  const uint32_t face = platform::colour::ButtonFace;
  const uint32_t* bg = background ? background->bits() : nullptr;
  const uint32_t* ov = pictures_.imageUp.bits();
  const uint32_t* live = pictures_.live.bits();
  uint32_t* dst = out.bits();
  for (int y = std::max(0, static_cast<int>(r.top)); y < r.bottom; ++y) {
    const int oy = y - originY;
    // Pixels that fall outside the target are skipped, so r may be larger than the picture.
    if (oy < 0 || oy >= out.height()) continue;
    for (int x = std::max(0, static_cast<int>(r.left)); x < r.right; ++x) {
      const int ox = x - originX;
      if (ox < 0 || ox >= out.width()) continue;
      uint32_t px = face;
      const int cx = x - kChartLeft, cy = y - kChartTop;
      if (cx >= 0 && cy >= 0 && cx < kChartWidth && cy < kChartHeight) {
        if (bg && cx < background->width() && cy < background->height())
          px = bg[static_cast<std::size_t>(cy) * static_cast<std::size_t>(background->width()) +
                  static_cast<std::size_t>(cx)] &
               0xFFFFFFu;
        if (overlay && cx < pictures_.imageUp.width() && cy < pictures_.imageUp.height()) {
          // The top byte is masked off so that the test for white compares the colour alone.
          const uint32_t o = ov[static_cast<std::size_t>(cy) * static_cast<std::size_t>(pictures_.imageUp.width()) +
                                static_cast<std::size_t>(cx)] &
                             0xFFFFFFu;
          if (o != platform::colour::White) px = o;  // white shows the grid through
        }
      }
      if (x < pictures_.live.width() && y < pictures_.live.height()) {
        const uint32_t l =
            live[static_cast<std::size_t>(y) * static_cast<std::size_t>(pictures_.live.width()) + static_cast<std::size_t>(x)];
        // A pixel still marked kUndrawn lets the layers below show. This test stands outside the
        // chart's bounds check, so live drawing can also reach beyond the chart.
        if ((l & kUndrawn) == 0) px = l;
      }
      dst[static_cast<std::size_t>(oy) * static_cast<std::size_t>(out.width()) + static_cast<std::size_t>(ox)] = px;
    }
  }
}

// Composes off screen and copies the finished area in one step, which avoids flicker. Buffer and
// client coordinates are the same here. Only the area to repaint is composed; the rest of the
// buffer may be stale and must not be copied.
void Win32Window::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT client;
  GetClientRect(hwnd_, &client);
  // The buffer is replaced when it is too small and is kept when the window shrinks. Its minimum
  // is the size of the live picture.
  if (!backBuffer_ || backBuffer_->width() < client.right || backBuffer_->height() < client.bottom) {
    backBuffer_ = std::make_unique<platform::GdiBitmap>(std::max<int>(client.right, kLiveWidth),
                                                        std::max<int>(client.bottom, kLiveHeight));
  }
  const RECT& r = ps.rcPaint;
  composeLayers(*backBuffer_, r);
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, backBuffer_->dc(), r.left, r.top, SRCCOPY);
  EndPaint(hwnd_, &ps);
}

void Win32Window::printTree(HDC dc, HWND window, int clientX, int clientY) {
  // The window's client area at (clientX, clientY) of the picture, the sunken
  // edge of a box around it, then its children from the bottom of the z-order
  // up, within it. Each window prints into a picture of its own at the
  // origin: controls clip their drawing to their client area in device
  // coordinates.
  RECT client;
  // A window with an empty client area is left out together with its children.
  GetClientRect(window, &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  // The sunken edge lies outside the client area and WM_PRINTCLIENT does not draw it, so it is
  // added here, two pixels wide.
  if (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) {
    RECT frame = client;
    OffsetRect(&frame, clientX, clientY);
    InflateRect(&frame, 2, 2);
    DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
  }
  {
    // The inner block frees this bitmap before the children are printed, so nested windows do not
    // hold one each at the same time.
    platform::GdiBitmap own(client.right, client.bottom, platform::colour::ButtonFace);
    SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(own.dc()), 0);
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(own.dc()), PRF_CLIENT | PRF_ERASEBKGND);
    GdiFlush();
    BitBlt(dc, clientX, clientY, client.right, client.bottom, own.dc(), 0, 0, SRCCOPY);
  }
  std::vector<HWND> children;
  // GW_CHILD starts at the top of the z-order. The list is collected and then walked in reverse,
  // so that a window in front is drawn last.
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  if (children.empty()) return;
  const int saved = SaveDC(dc);
  // Children are cut off at this window's client area, as on screen. RestoreDC() takes the clip
  // away again, otherwise it would also cut the siblings printed after this window.
  IntersectClipRect(dc, clientX, clientY, clientX + client.right, clientY + client.bottom);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!IsWindowVisible(*it)) continue;
    POINT origin{0, 0};
    // The child's client origin is found in this window's coordinates and added to this window's
    // place: a child at (10, 20) in a window printed at (100, 50) is printed at (110, 70).
    MapWindowPoints(*it, window, &origin, 1);
    printTree(dc, *it, clientX + origin.x, clientY + origin.y);
  }
  RestoreDC(dc, saved);
}

// Asks the controls to print themselves instead of copying the screen, so other windows lying on
// top do not show in the picture. The result has the size of the area, with the area's corner at
// (0, 0).
std::unique_ptr<platform::GdiBitmap> Win32Window::render(const RECT& area) {
  auto picture = std::make_unique<platform::GdiBitmap>(area.right - area.left, area.bottom - area.top);
  composeLayers(*picture, area, area.left, area.top);
  std::vector<HWND> children;
  for (HWND c = GetWindow(hwnd_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!IsWindowVisible(*it)) continue;
    RECT r;
    GetWindowRect(*it, &r);
    // Converts the rectangle as two points, from screen to client coordinates. It serves the
    // overlap test; printing needs the control's client origin, which is found separately because
    // a border lies between the two.
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    RECT overlap;
    if (!IntersectRect(&overlap, &r, &area)) continue;
    POINT origin{0, 0};
    MapWindowPoints(*it, hwnd_, &origin, 1);
    printTree(picture->dc(), *it, origin.x - area.left, origin.y - area.top);
  }
  // GDI may hold drawing calls back in a batch. The flush completes them before the bitmap's
  // pixels are read directly.
  GdiFlush();
  return picture;
}

std::unique_ptr<platform::GdiBitmap> Win32Window::chartPicture() {
  return render(RECT{kChartLeft, kChartTop, kChartLeft + kChartWidth, kChartTop + kChartHeight});
}

std::unique_ptr<platform::GdiBitmap> Win32Window::clientPicture() {
  RECT client;
  GetClientRect(hwnd_, &client);
  return render(client);
}

// ---------------------------------------------------------------- events

void Win32Window::onCommand(int id, int code, HWND from) {
  // Reverses the numbering of build(). An id outside its range belongs to no control of the form
  // and is ignored.
  if (id < kControlIdBase || id >= kControlIdBase + static_cast<int>(bound_.size())) return;
  Bound& b = bound_[static_cast<std::size_t>(id - kControlIdBase)];
  // The sender must be the very window recorded for that id, or the edit box inside it. Controls
  // without a binding have no action.
  if ((b.hwnd != from && b.edit != from) || !b.binding) return;
  const Control& c = *b.control;
  const ControlBinding& binding = *b.binding;
  switch (c.kind) {
    case ControlKind::Button:
      if (code == BN_CLICKED) run([&] { Click(form_, binding); });
      return;
    case ControlKind::CheckBox:
      // A click asks for the other tick; the form sets it.
      if (code == BN_CLICKED) run([&] { Toggle(form_, binding, !c.checked); });
      return;
    case ControlKind::Edit:
      // Texts typed by the user go into the form's controls.
      if (code == EN_CHANGE && !syncing_ && binding.takesText) {
        // The form may alter the text it is given, but its caption is noted as already applied, so
        // the next sync() does not set the text again and move the caret.
        TypeText(form_, binding, Utf8FromWide(textOf(b.hwnd)));
        b.applied.caption = c.caption;
      }
      return;
    case ControlKind::ListBox:
    case ControlKind::ComboBox: {
      if (syncing_) return;
      if (code == CBN_SELCHANGE) {
        // When CBN_SELCHANGE arrives the box does not yet show the new item's text, so the
        // selection is read as an index.
        const int index = static_cast<int>(SendMessageW(b.hwnd, CB_GETCURSEL, 0, 0));
        run([&] { PickItem(form_, binding, index); });
      } else if (code == CBN_EDITCHANGE && b.editableCombo) {
        ComboTyped(form_, binding, Utf8FromWide(textOf(b.hwnd)));
        // The box shows what was typed: it is not set again.
        b.applied.caption = c.caption;
        b.applied.itemIndex = c.itemIndex;
        run([&] { ComboPicked(form_, binding); });
      }
      return;
    }
    default: return;
  }
}

void Win32Window::onTabChanged() {
  // Ignores a change made by sync() itself and a page the form already shows, so the form's
  // handler runs for real changes.
  HWND tabs = control("TabbedNotebook1");
  if (!tabs || syncing_) return;
  const int index = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
  if (index == form_["TabbedNotebook1"].itemIndex) return;
  run([&] { form_.TabbedNotebook1Change(index); });
}

bool Win32Window::isExitTo(HWND from, HWND to) const {
  // The window holding the focus, a list dropped by a combo box or another
  // program's window is no control of this window.
  const bool control = to && to != hwnd_ && IsChild(hwnd_, to);
  // Names are compared and not windows: a combo box and its inner edit box have the same name, so
  // moving between those two can be told from leaving the control.
  return IsExit(controlNameOf(from), control ? controlNameOf(to) : std::string());
}

LRESULT Win32Window::controlMessage(Bound& b, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  *handled = false;
  // A group box is a system button and does not pass these messages on, so it is done here. Panels
  // do the same in PanelProc().
  if ((b.control->kind == ControlKind::GroupBox) && isForwarded(msg)) {
    *handled = true;
    return SendMessageW(hwnd_, msg, wp, lp);
  }
  // Returning with handled still false lets the control process the message in its usual way.
  if (!b.binding) return 0;
  const ControlBinding& binding = *b.binding;
  switch (msg) {
    case WM_KILLFOCUS:
      // wp is the window that receives the focus, or null. The message is not marked as handled,
      // because the control must see it to remove its caret.
      if (isExitTo(hwnd, reinterpret_cast<HWND>(wp))) run([&] { LeaveControl(form_, binding); });
      break;
    case WM_CHAR:
      // With keyPress the form hears of the character and the control still gets it; with
      // entryKeys alone the character is swallowed.
      if (binding.keyPress) {
        run([&] { PressKey(form_, static_cast<wchar_t>(wp)); });
      } else if (binding.entryKeys) {
        *handled = true;  // the box's text comes only from its key handler
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (binding.entryKeys) {
        // The key goes to the form and not to the edit box, so even the arrow and delete keys have
        // no effect of their own here.
        run([&] { EntryKeyDown(form_, static_cast<int>(wp)); });
        // After every key the caret stands at the end of the text.
        const int n = GetWindowTextLengthW(hwnd);
        SendMessageW(hwnd, EM_SETSEL, static_cast<WPARAM>(n), n);
        *handled = true;
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      if (binding.entryKeys) run([&] { EntryClick(form_); });
      break;
    case WM_LBUTTONDBLCLK: {
      // run() must call the function before it returns, since the result is read right after. If
      // the form did nothing, the control keeps its normal double-click behaviour.
      bool ran = false;
      run([&] { ran = DoubleClick(form_, binding); });
      if (ran) {
        *handled = true;
        return 0;
      }
      break;
    }
    default: break;
  }
  return 0;
}

LRESULT CALLBACK Win32Window::ControlSubclass(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  // data is the Win32Window given to SetWindowSubclass(). controlMessage() sees the message first,
  // and what it does not mark as handled goes on to the control's own procedure.
  auto* self = reinterpret_cast<Win32Window*>(data);
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, ControlSubclass, GetDlgCtrlID(hwnd) == 0 ? 2 : 1);
  if (self) {
    if (Bound* b = self->boundOf(hwnd)) {
      bool handled = false;
      const LRESULT r = self->controlMessage(*b, hwnd, msg, wp, lp, &handled);
      if (handled) return r;
    }
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Win32Window::PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32Window* self = windowOf(hwnd);
  if (self && isForwarded(msg)) return SendMessageW(self->hwnd_, msg, wp, lp);
  switch (msg) {
    // Reports the background as erased without drawing, since painting fills the whole panel
    // anyway; erasing first would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      // For WM_PRINTCLIENT the device context comes in wp and belongs to the sender, as when
      // printTree() prints a panel. BeginPaint() and EndPaint() are for WM_PAINT alone.
      HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
      RECT r;
      GetClientRect(hwnd, &r);
      const Bound* b = self ? self->boundOf(hwnd) : nullptr;
      const uint32_t colour = b ? b->control->colour : platform::colour::ButtonFace;
      const platform::GdiObject<HBRUSH> brush(CreateSolidBrush(ToColorRef(colour)));
      ::FillRect(dc, &r, brush.get());
      if (msg == WM_PAINT) EndPaint(hwnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

LRESULT CALLBACK Win32Window::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Stores the object as soon as the window exists. Messages that arrive before this one find no
  // pointer and get the default handling.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

void Win32Window::wakeFor(UINT msg, WPARAM wp) {
  // Here, not in the application's message loop: a menu, a message box, a
  // file dialog, moving or sizing the window and the system menu run loops of
  // their own, which dispatch these messages but never pass through ours.
  if (!timers_) return;
  // A tick of kTimer1 is left out, so that the timer does not count its own ticks as activity
  // elsewhere.
  switch (msg) {
    case kSerialMessage:
    case kAutomationMessage: timers_->wake(); break;
    case WM_TIMER:
      if (wp != kTimer1) timers_->otherTimer();
      break;
    default: break;
  }
}

LRESULT Win32Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  // Runs before the message is handled, so a handler that opens a dialog or a menu does not delay
  // it.
  wakeFor(msg, wp);
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: paint(); return 0;
    case WM_PRINTCLIENT: {
      RECT client;
      GetClientRect(hwnd_, &client);
      // The bitmap is kept at least one pixel each way, as the client area of a minimised window
      // is empty.
      platform::GdiBitmap picture(std::max<int>(1, client.right), std::max<int>(1, client.bottom));
      composeLayers(picture, client);
      BitBlt(reinterpret_cast<HDC>(wp), 0, 0, client.right, client.bottom, picture.dc(), 0, 0, SRCCOPY);
      return 0;
    }
    case WM_COMMAND:
      // lp is the control's handle; it is zero for commands from menus and accelerators, which are
      // not used here.
      if (lp) onCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return 0;
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lp);
      if (n->hwndFrom == control("TabbedNotebook1") && n->code == TCN_SELCHANGE) onTabChanged();
      return 0;
    }
    case WM_DRAWITEM: drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp)); return TRUE;
    case WM_CTLCOLORSTATIC: {
      // Read-only edit boxes ask here too: they keep the white of an edit box.
      wchar_t cls[16] = {};
      GetClassNameW(reinterpret_cast<HWND>(lp), cls, 16);
      const bool edit = lstrcmpiW(cls, L"Edit") == 0;
      // A result of 0 leaves the choice to DefWindowProcW(), as for a disabled edit box.
      if (LRESULT r = colourFor(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp), edit)) return r;
      break;
    }
    case WM_CTLCOLOREDIT:
      if (LRESULT r = colourFor(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp), true)) return r;
      break;
    case WM_CTLCOLORBTN:
      if (LRESULT r = colourFor(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp), false)) return r;
      break;
    case WM_CHAR:
      // Keys that reach the window itself.
      run([&] { PressKey(form_, static_cast<wchar_t>(wp)); });
      return 0;
    case WM_KILLFOCUS: disabledFocus_ = nullptr; return 0;
    case WM_ACTIVATE:
      // The control that had the focus gets it back when the window is
      // active again (after a message box or another program).
      if (LOWORD(wp) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
      } else if (lastFocus_ && IsWindow(lastFocus_) && IsChild(hwnd_, lastFocus_) && IsWindowVisible(lastFocus_) &&
                 IsWindowEnabled(lastFocus_)) {
        SetFocus(lastFocus_);
        // Returning here skips the default handling, which would give the focus to the window
        // itself.
        return 0;
      }
      break;
    case WM_CONTEXTMENU: {
      // These macros keep the sign, which matters on a monitor left of or above the main one: x =
      // -10 would otherwise be read as 65526.
      POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      POINT inClient = at;
      ScreenToClient(hwnd_, &inClient);
      const RECT chart{kChartLeft, kChartTop, kChartLeft + kChartWidth, kChartTop + kChartHeight};
      if (reinterpret_cast<HWND>(wp) == hwnd_ && PtInRect(&chart, inClient) && onMainPage()) showContextMenu(at);
      return 0;
    }
    case WM_TIMER: onTimer(wp); return 0;
    case kSerialMessage:
      if (onSerial) onSerial(wp);
      sync();
      return 0;
    case kAutomationMessage:
      if (onAutomation) onAutomation();
      return 0;
    case WM_ENTERSIZEMOVE: movingOrSizing_ = true; break;
    case WM_EXITSIZEMOVE: movingOrSizing_ = false; break;
    case WM_WINDOWPOSCHANGED: {
      // The user moved the window: its corner is where it stays.
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
      // Takes over the position only when the user can have moved the window: not during sync(),
      // not before the first placement, not for a change without a move, and not while minimised,
      // when the window is parked off the screen. Form and applied state are both updated, so the
      // next sync() does not move it back.
      if (!syncing_ && windowApplied_ && !(pos->flags & SWP_NOMOVE) && !IsIconic(hwnd_)) {
        RECT r;
        GetWindowRect(hwnd_, &r);
        form_.window().left = appliedWindow_.left = r.left;
        form_.window().top = appliedWindow_.top = r.top;
      }
      break;
    }
    // WM_GETMINMAXINFO is left to Windows: no window larger than the screen.
    case WM_CLOSE: {
      // The form may ask first (an update running, lines the record file
      // has not taken); a second close while it asks is the same close.
      if (closing_) return 0;
      closing_ = true;
      bool mayClose = false;
      run([&] { mayClose = form_.CloseQuery(); });
      closing_ = false;
      // CloseQuery() may show a box with its own message loop, in which the window can go away, so
      // hwnd_ is tested again.
      if (mayClose && hwnd_) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_QUERYENDSESSION:
      // Logging off or shutting down: nothing is asked, nothing holds it up.
      run([&] { form_.EndSession(); });
      return TRUE;
    case WM_ENDSESSION:
      // wp is zero when the session is not ending after all; the program then carries on with its
      // timers running.
      if (wp) {
        // The process ends after this returns: the port's reader stops first.
        stopTimers();
        // WM_DESTROY calls onEnd as well, so the function has to bear being called twice.
        if (onEnd) onEnd();
      }
      return 0;
    case WM_DESTROY:
      // The timers belong to the window and have to be stopped while hwnd_ is still valid.
      stopTimers();
      // Nothing may post to this window once it is gone.
      if (onEnd) onEnd();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default: break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

// ---------------------------------------------------------------- keys and focus

void Win32Window::moveFocusByTab(bool backwards) {
  // Chooses where the search starts: at the control that lost the focus by being disabled, else at
  // the focused control, else at the beginning. GetNextDlgTabItem() wraps around at the ends.
  HWND focus = GetFocus();
  HWND from = nullptr;
  if ((focus == nullptr || focus == hwnd_) && disabledFocus_) {
    from = disabledFocus_;
  } else if (Bound* b = boundOf(focus)) {
    // For the inner edit box of a combo box this is the combo box itself, which is the tab stop.
    from = b->hwnd;
  }
  // Cleared before SetFocus(), so the remembered control counts for one Tab only.
  disabledFocus_ = nullptr;
  HWND next = GetNextDlgTabItem(hwnd_, from, backwards ? TRUE : FALSE);
  if (!next) return;
  SetFocus(next);
  // An edit box reached by Tab has its text selected.
  if (Bound* b = boundOf(next); b && b->control->kind == ControlKind::Edit) SendMessageW(next, EM_SETSEL, 0, -1);
}

bool Win32Window::preTranslate(MSG& msg) {
  if (!hwnd_) return false;
  // Expected to be called for each message before it is dispatched; true means the message is used
  // up and must not be dispatched. Messages of dialogs and message boxes are not ours, so Tab and
  // Ctrl+S keep their own meaning there.
  const bool mine = msg.hwnd == hwnd_ || (msg.hwnd && IsChild(hwnd_, msg.hwnd));
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    // Done before the test for our own windows, so input to another window whose messages pass
    // through here wakes the timer too.
    case WM_MOUSEWHEEL: wakeTimer1(); break;
    default: break;
  }
  if (!mine || msg.message != WM_KEYDOWN) return false;
  // The sign bit of GetKeyState() tells that the key is down, as of the message being handled and
  // not of this instant.
  const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0, alt = GetKeyState(VK_MENU) < 0;
  if (msg.wParam == VK_TAB && !ctrl && !alt) {
    moveFocusByTab(shift);
    return true;
  }
  // wParam is a key code and is 'S' with or without Shift, so Shift alone chooses between the two
  // exports. The key is used up even when the export has nothing to save.
  if (msg.wParam == 'S' && ctrl && !alt) {
    if (shift)
      saveChartPng();
    else
      saveRunCsv();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- timers

void Win32Window::startTimers(std::function<bool()> keysAtRest, int quietTicks) {
  // WindowTimers decides when the timers run and switches them through the four start and stop
  // functions below. Both callbacks hold this object, so they must not outlive it.
  timers_ = std::make_unique<WindowTimers>(
      static_cast<TimerSwitch&>(*this), [this] { run([&] { form_.Timer1Timer(); }); }, [this] { run([&] { form_.SystemOneSecTimerTimer(); }); },
      std::move(keysAtRest), quietTicks);
  timers_->start();
}

void Win32Window::stopTimers() {
  if (hwnd_ && timers_) timers_->stop();
}

void Win32Window::wakeTimer1() {
  if (timers_) timers_->wake();
}

void Win32Window::startFast(int intervalMs) {
  // SetTimer() with an id that is already running replaces that timer, so a call with another
  // interval changes the pace without a stopFast() first.
  if (hwnd_) SetTimer(hwnd_, kTimer1, static_cast<UINT>(intervalMs), nullptr);
}
void Win32Window::stopFast() {
  if (hwnd_) KillTimer(hwnd_, kTimer1);
}
void Win32Window::startHalfSecond(int intervalMs) {
  if (hwnd_) SetTimer(hwnd_, kOneSecTimer, static_cast<UINT>(intervalMs), nullptr);
}
void Win32Window::stopHalfSecond() {
  if (hwnd_) KillTimer(hwnd_, kOneSecTimer);
}

void Win32Window::onTimer(UINT_PTR id) {
  // Without timers_ a tick of kTimer1 has no receiver, so the timer is switched off. Ids other
  // than the two known here go to onOtherTimer, if it is set.
  if (id == kTimer1) {
    if (timers_) {
      timers_->fastTimer();
    } else {
      KillTimer(hwnd_, kTimer1);
    }
  } else if (id == kOneSecTimer) {
    if (timers_) timers_->halfSecondTimer();
  } else if (onOtherTimer) {
    onOtherTimer(id);
  }
}

// ---------------------------------------------------------------- export

bool Win32Window::onMainPage() const { return form_.controls()["ImgBase"].visible; }

// The caller owns the menu and must destroy it. The greyed entries follow the same conditions that
// saveRunCsv() and saveChartPng() test.
HMENU Win32Window::buildContextMenu() const {
  const uint8_t lang = form_.uiLanguage();
  HMENU menu = CreatePopupMenu();
  // The tab character puts the shortcut in the menu's right-hand column. It is a label only;
  // preTranslate() handles the keys.
  const std::wstring csv = WideFromUtf8(kSaveRunCsvText(lang)) + L"\tCtrl+S";
  const std::wstring png = WideFromUtf8(kSaveChartPngText(lang)) + L"\tCtrl+Shift+S";
  const bool csvEnabled = onMainPage() && form_.runExportable();
  AppendMenuW(menu, MF_STRING | (csvEnabled ? 0u : static_cast<UINT>(MF_GRAYED)), kMenuSaveCsv, csv.c_str());
  AppendMenuW(menu, MF_STRING | (onMainPage() ? 0u : static_cast<UINT>(MF_GRAYED)), kMenuSavePng, png.c_str());
  return menu;
}

void Win32Window::showContextMenu(POINT screen) {
  HMENU menu = buildContextMenu();
  // With TPM_RETURNCMD the choice is returned and not sent as WM_COMMAND; 0 means the menu was
  // dismissed, and neither export runs.
  const UINT cmd = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screen.x, screen.y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  if (cmd == kMenuSaveCsv) saveRunCsv();
  if (cmd == kMenuSavePng) saveChartPng();
}

void Win32Window::saveRunCsv() {
  // Tested here again, because Ctrl+S comes straight here without passing the greyed menu entry.
  if (!onMainPage() || !form_.runExportable()) return;
  run([&] { form_.SaveRunCsvClick(); });
}

void Win32Window::saveChartPng() {
  if (!onMainPage()) return;
  // The picture is taken before the dialog covers the window.
  const std::unique_ptr<platform::GdiBitmap> picture = chartPicture();
  // The inner function refers to picture without owning it, so the form has to call it before
  // SaveChartPngClick() returns.
  run([&] {
    form_.SaveChartPngClick([&](const std::string& path) { return platform::WritePng(*picture, path); });
  });
}

}  // namespace app
