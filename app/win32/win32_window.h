// The Win32 controls of the main window: one Windows control per control of
// the form, kept in step with the form's control state after every event, and
// the chart's pictures painted from the memory pictures the form draws on.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/bindings.h"
#include "app/core/form.h"
#include "app/core/layout.h"
#include "app/core/window_timers.h"
#include "platform/win32/gdi_canvas.h"

namespace app {

class Win32Window : private TimerSwitch {
 public:
  static constexpr int kLiveWidth = 1220, kLiveHeight = 764;
  // The chart's pictures in the client area.
  static constexpr int kChartLeft = 0, kChartTop = 32, kChartWidth = 945, kChartHeight = 700;
  static constexpr int kControlIdBase = 1000;
  // Window messages of the program.
  static constexpr UINT kSerialMessage = WM_APP + 1;      // bytes from the port's reader
  static constexpr UINT kAutomationMessage = WM_APP + 2;  // a command line on standard input
  static constexpr UINT kTimer1 = 1, kOneSecTimer = 2, kKeyTapTimer = 3;
  // A pixel of the live picture that nothing was drawn on: GDI writes 0 into
  // the top byte of every pixel it draws on a 32-bit picture.
  static constexpr uint32_t kUndrawn = 0xFF000000u;

  struct Pictures {
    platform::GdiBitmap& imageUp;  // the chart overlay, 945 x 700 (white shows the grid through)
    platform::GdiCanvas& imageUpCanvas;
    platform::GdiBitmap& live;  // the window's own canvas, client coordinates, kLiveWidth x kLiveHeight
    platform::GdiCanvas& liveCanvas;
    const platform::GdiBitmap* background;  // the chart's grid picture (may be null)
  };

  Win32Window(Form& form, Pictures pictures);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Registers the window classes and creates the window with every control
  // (not shown yet). False when the system refuses.
  bool create(HINSTANCE instance, HICON icon);
  void show(int showCommand);
  HWND hwnd() const { return hwnd_; }
  // The Windows control of a form control (null for the chart's pictures).
  HWND control(const std::string& name) const;
  // The form control a window belongs to (a combo box's edit part counts as
  // the combo box); empty when none.
  std::string controlNameOf(HWND window) const;

  // Applies every change of the form's controls and window state.
  void sync();
  template <typename F>
  void run(F&& f) {
    f();
    sync();
  }

  // Seen by the application's message loop before each message is
  // dispatched: the Tab key, the export shortcuts and the fast timer's
  // wake-ups by the user's input.
  bool preTranslate(MSG& msg);

  // The timers run the form's tick handlers; Timer1 sleeps while it has nothing
  // to do (see app/core/window_timers.h). keysAtRest tells whether the key
  // polls count.
  void startTimers(std::function<bool()> keysAtRest, int quietTicks = WindowTimers::kQuietTicks);
  void stopTimers();
  bool timer1Running() const { return timers_ && timers_->fastRunning(); }
  int timer1Ticks() const { return timers_ ? timers_->fastTicks() : 0; }
  // The user moves or sizes the window by its frame or the system menu (a
  // modal loop of Windows' own).
  bool movingOrSizing() const { return movingOrSizing_; }
  // Starts Timer1 if it sleeps (an event may give it work).
  void wakeTimer1();
  // Wakes Timer1 for a message the window procedure is given: the port's
  // and the automation channel's messages and other timers, wherever the
  // loop is that dispatches them.
  void wakeFor(UINT msg, WPARAM wp);

  // Called when the reader of the serial port or of standard input posts,
  // and for timers of others set on the window.
  std::function<void(WPARAM)> onSerial;
  std::function<void()> onAutomation;
  std::function<void(UINT_PTR)> onOtherTimer;
  // Called when the window is destroyed or the session ends: whatever posts
  // to the window (the port's reader) stops.
  std::function<void()> onEnd;
  // The work area the window is placed in; by default its monitor's.
  std::function<Box()> workArea;
  // The outer size of a window whose outer size at 100 % display scaling is
  // width x height: the same client area, the frame as it is here.
  SIZE outerSizeFor(int width, int height) const;
  // The command id of a control (for its notifications); 0 for none.
  int controlId(const std::string& name) const;
  // The export actions (context menu, Ctrl+S, Ctrl+Shift+S).
  void saveRunCsv();
  void saveChartPng();
  bool onMainPage() const;

  // The chart as it is on the screen (945 x 700): grid, labels, traces,
  // trigger line, live segments and the cursor with its label.
  std::unique_ptr<platform::GdiBitmap> chartPicture();
  // The client area as it is on the screen, controls included.
  std::unique_ptr<platform::GdiBitmap> clientPicture();

  // Composes the window's own drawing of the client rectangle r into `out`
  // at (x - originX, y - originY): background colour, chart pictures and live
  // segments (the controls are windows of their own).
  void composeLayers(platform::GdiBitmap& out, const RECT& r, int originX = 0, int originY = 0) const;

  // The menu a right click on the chart opens, in the interface language.
  HMENU buildContextMenu() const;
  static constexpr UINT kMenuSaveCsv = 1, kMenuSavePng = 2;

 private:
  struct Bound {
    const platform::Control* control = nullptr;
    const ControlBinding* binding = nullptr;  // null: no handler runs on its events
    HWND hwnd = nullptr;
    HWND edit = nullptr;  // the edit part of an editable combo box
    int id = 0;
    bool editableCombo = false;
    platform::Control applied;
  };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK ControlSubclass(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT controlMessage(Bound& b, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool* handled);

  void build();
  HWND createControl(const platform::Control& c, HWND parent, int id, bool* editableCombo);
  void applyControl(Bound& b, bool force);
  void applyWindow(bool force);
  void onCommand(int id, int code, HWND from);
  void onTabChanged();
  void onTimer(UINT_PTR id);
  LRESULT colourFor(HDC dc, HWND control, bool editBackground);
  void drawButton(const DRAWITEMSTRUCT& d);
  void paint();
  // The client rectangle `area` as shown: the window's layers and every
  // visible control over them.
  std::unique_ptr<platform::GdiBitmap> render(const RECT& area);
  void printTree(HDC dc, HWND window, int clientX, int clientY);
  void invalidateChart(const RECT& pictureRect, int offsetX, int offsetY);
  void moveFocusByTab(bool backwards);
  bool isExitTo(HWND from, HWND to) const;
  void showContextMenu(POINT screen);

  HFONT fontFor(const std::string& family, int px, bool bold);
  // The width and height a label's caption takes in its font.
  std::pair<int, int> labelTextSize(const platform::Control& c, const std::string& caption);
  Box workAreaFor(int left, int top, SIZE outer) const;
  // The font a control is drawn with: its own, else its parent's, else the window's.
  std::tuple<std::string, int, bool> effectiveFont(const platform::Control& c) const;
  uint32_t backgroundOf(const platform::Control& c) const;
  HBRUSH brushFor(uint32_t rgb);
  Bound* boundOf(HWND hwnd);
  const Bound* boundOf(HWND hwnd) const;

  Form& form_;
  Pictures pictures_;
  HINSTANCE instance_ = nullptr;
  HWND hwnd_ = nullptr;
  std::vector<Bound> bound_;  // in the form's order
  std::map<std::string, std::size_t> byName_;
  // Deleted after the window and its controls.
  std::map<std::tuple<std::string, int, bool>, platform::GdiObject<HFONT>> fonts_;
  std::map<uint32_t, platform::GdiObject<HBRUSH>> brushes_;
  WindowState appliedWindow_;
  bool windowApplied_ = false;
  bool syncing_ = false;
  bool closing_ = false;
  bool movingOrSizing_ = false;
  HWND disabledFocus_ = nullptr;  // the control that had the focus when it was disabled
  HWND lastFocus_ = nullptr;      // the control that had the focus when the window was left
  std::unique_ptr<platform::GdiBitmap> backBuffer_;

  // TimerSwitch: SetTimer and KillTimer on the window.
  void startFast(int intervalMs) override;
  void stopFast() override;
  void startHalfSecond(int intervalMs) override;
  void stopHalfSecond() override;
  std::unique_ptr<WindowTimers> timers_;
};

}  // namespace app
