// The Qt widgets of the main window: one widget per control of the form,
// kept in step with the form's control state after every event.
#pragma once
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <string>

#include "app/core/form.h"
#include "app/qt/tracked_canvas.h"

class QTabBar;

namespace app {

// The chart's overlay picture (white shows the grid through) with the live
// layer of the running record above it.
class ChartWidget : public QWidget {
 public:
  ChartWidget(QImage* imageUp, QImage* live, QWidget* parent);
  // The overlay picture changed: its transparent copy is made again.
  void overlayChanged() { maskStale_ = true; }
  int paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage* imageUp_;
  QImage* live_;
  QImage masked_;
  bool maskStale_ = true;
  int paints_ = 0;
};

class MainWindow : public QWidget {
 public:
  // imageUp and live are the pictures the form's canvases draw on.
  // The canvases tell when their pictures changed.
  MainWindow(Form& form, QImage* imageUp, QImage* live, TrackedCanvas* imageUpCanvas, TrackedCanvas* liveCanvas);

  // Applies every change of the form's controls and window state to the widgets.
  void sync();
  QWidget* widget(const std::string& name) const;
  ChartWidget* chart() const { return chart_; }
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
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void connectHandlers();
  void applyControl(const platform::Control& c, platform::Control& last, bool force);
  void applyWindow(bool force);
  QSize frameMargins() const;

  Form& form_;
  QImage* imageUp_;
  QImage* live_;
  TrackedCanvas* imageUpCanvas_;
  TrackedCanvas* liveCanvas_;
  std::map<std::string, QPointer<QWidget>> widgets_;
  std::map<std::string, platform::Control> applied_;
  WindowState appliedWindow_;
  QSize appliedMargins_{0, 0};
  ChartWidget* chart_ = nullptr;
  QTabBar* tabs_ = nullptr;
  bool syncing_ = false;
  bool shown_ = false;
};

// Maps the design font families to substitutes that Debian ships.
void RegisterFontSubstitutes();

}  // namespace app
