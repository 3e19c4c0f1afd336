// The Qt widgets of the main window: one widget per control of the form,
// kept in step with the form's control state after every event.
#pragma once
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/core/bindings.h"
#include "app/core/form.h"
#include "app/qt/tracked_canvas.h"

class QLabel;
class QTabBar;

namespace platform {
class QtDialogs;
}

namespace app {

// The chart's overlay picture (white shows the grid through).
class ChartWidget : public QWidget {
 public:
  ChartWidget(QImage* imageUp, QWidget* parent);
  // The overlay picture changed: its transparent copy is made again.
  void overlayChanged() { maskStale_ = true; }
  int paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage* imageUp_;
  QImage masked_;
  bool maskStale_ = true;
  int paints_ = 0;
};

// What is drawn straight onto the window (the live segments of a running
// record): a transparent layer over the whole client area, above the chart,
// that lets the mouse through.
class LiveLayer : public QWidget {
 public:
  LiveLayer(QImage* live, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QImage* live_;
};

class MainWindow : public QWidget {
 public:
  static constexpr int kLiveWidth = 1220, kLiveHeight = 764;

  // imageUp and live are the pictures the form's canvases draw on: the
  // chart's overlay (945 x 700) and the window's own canvas, in client
  // coordinates (kLiveWidth x kLiveHeight, the largest window). The canvases
  // tell where their pictures changed.
  MainWindow(Form& form, QImage* imageUp, QImage* live, TrackedCanvas* imageUpCanvas, TrackedCanvas* liveCanvas);
  ~MainWindow() override;

  // Applies every change of the form's controls and window state to the widgets.
  void sync();
  QWidget* widget(const std::string& name) const;
  ChartWidget* chart() const { return chart_; }
  LiveLayer* liveLayer() const { return liveLayer_; }
  // Runs a form handler and then brings the widgets up to date.
  template <typename F>
  void run(F&& f) {
    f();
    sync();
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  // One control of the form, its widget and the state last applied to it.
  struct Bound {
    const platform::Control* control;
    QWidget* widget;
    platform::Control applied;
  };
  void build();
  void connectHandlers();
  const ControlBinding* bindingOf(QObject* watched) const;
  // The form control a widget is or belongs to; empty when none.
  std::string controlNameOf(const QWidget* w) const;
  void applyControl(Bound& b, bool force);
  void applyWindow(bool force);
  // Puts the window's frame (not its client area) with its corner at `at`.
  void placeFrame(QPoint at);
  QSize frameMargins() const;

  Form& form_;
  QImage* imageUp_;
  QImage* live_;
  TrackedCanvas* imageUpCanvas_;
  TrackedCanvas* liveCanvas_;
  std::map<std::string, QPointer<QWidget>> widgets_;
  std::vector<Bound> bound_;  // in the form's order
  // The controls whose events the window watches, with their bindings.
  std::map<const QObject*, const ControlBinding*> bindings_;
  WindowState appliedWindow_;
  QSize appliedMargins_{0, 0};
  // A placement asked for and not yet seen done: moves reported meanwhile are
  // the window manager's, not the user's.
  static constexpr int kPlacementMs = 2000;
  bool placing_ = false;
  QPoint placeTarget_, placeRequest_;
  int placeCorrections_ = 0;
  QElapsedTimer placeClock_;
  ChartWidget* chart_ = nullptr;
  LiveLayer* liveLayer_ = nullptr;
  QTabBar* tabs_ = nullptr;
  // Never shown: measures the labels' texts for the form.
  QLabel* labelProbe_ = nullptr;
  // The control that had the focus when the form disabled it: the window holds
  // the focus meanwhile, and the next Tab moves on from that control.
  QPointer<QWidget> disabledFocus_;
  bool syncing_ = false;
  bool shown_ = false;
  bool sessionEnding_ = false;
};

// Maps the design font families to substitutes that Debian ships.
void RegisterFontSubstitutes();

// Message boxes and file dialogs carry Qt's own words (OK, Cancel, Save) in
// the interface language. Before the window's logic exists (the CAN library's
// message) that is the default, Chinese.
void SpeakDefaultLanguage(platform::QtDialogs& dialogs);
// Runs the window's creation step with the dialogs already following its
// interface language, so that a message of the start-up (a log file that
// cannot be read) speaks it as every later one does.
void CreateForm(Form& form, platform::QtDialogs& dialogs);

}  // namespace app
