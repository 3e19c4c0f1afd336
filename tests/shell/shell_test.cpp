// The Qt shell around the window's logic, with the real widgets: widgets
// follow the form, the focus and exit handlers, the trigger entry's keys and
// clicks, fonts, and the chart's layers repainted only when they change.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <filesystem>
#include <unistd.h>

#include "app/qt/export_actions.h"
#include "chart/canvas.h"
#include "app/qt/main_window.h"
#include "app/qt/tick_timer.h"
#include "app/qt/tracked_canvas.h"
#include "platform/qt/qpainter_canvas.h"
#include "platform/qt/qt_services.h"
#include "recording/recorder.h"

namespace {

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    dir_ = std::filesystem::temp_directory_path() / ("qor-shell-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    imageUp.fill(Qt::white);
    live.fill(Qt::transparent);
    form = std::make_unique<app::Form>(
        app::Services{clock, dialogs, keys, port, scanner, ports, desktop, events, imageUpCanvas, liveCanvas});
    form->FormCreate();
    window = std::make_unique<app::MainWindow>(*form, &imageUp, &live, &imageUpCanvas, &liveCanvas);
    desktop.setWindow(window.get());
    window->show();
    settle();
  }
  ~ShellTest() override {
    window.reset();
    form.reset();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QWidget* w(const char* name) const { return window->widget(name); }
  // The main page, shown in an active window (focus moves need one).
  void enterMainPage(int tab = 0) {
    window->run([&] { form->Button2Click(); });
    if (tab != 0) window->run([&] { form->TabbedNotebook1Change(tab); });
    QApplication::setActiveWindow(window.get());
    settle();
  }
  // A key as the platform delivers it: to the focused control.
  static void key(int qtKey, const QString& text, quint32 scanCode, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* to = QApplication::focusWidget();
    ASSERT_NE(to, nullptr);
    QKeyEvent press(QEvent::KeyPress, qtKey, mods, scanCode, 0, 0, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, mods, scanCode, 0, 0, text);
    QApplication::sendEvent(QApplication::focusWidget(), &release);
  }
  static void click(QWidget* to, Qt::MouseButton button) {
    const QPointF at(to->width() / 2.0, to->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, to->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, to->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(to, &release);
  }

  platform::FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeKeyState keys;
  platform::FakeSerialPort port;
  platform::FakeDeviceScanner scanner;
  platform::PortTable ports;
  platform::QtDesktop desktop;  // the real focus move after Start
  platform::FakeEventPump events;
  QImage imageUp{945, 700, QImage::Format_RGB32};
  QImage live{app::MainWindow::kLiveWidth, app::MainWindow::kLiveHeight, QImage::Format_ARGB32_Premultiplied};
  platform::QPainterCanvas imageUpPainter{imageUp};
  platform::QPainterCanvas livePainter{live};
  app::TrackedCanvas imageUpCanvas{imageUpPainter};
  app::TrackedCanvas liveCanvas{livePainter};
  std::unique_ptr<app::Form> form;
  std::unique_ptr<app::MainWindow> window;
  std::filesystem::path dir_, old_;
};

TEST_F(ShellTest, WidgetsFollowTheForm) {
  auto* label = qobject_cast<QLabel*>(window->widget("Label10"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QString::fromUtf8("連線中 ..."));
  window->run([&] { form->LanguageComboBoxChange(1); });
  EXPECT_EQ(label->text(), QString("Wating for Connection ......."));
  EXPECT_EQ(label->y(), 145);
  EXPECT_FALSE(window->widget("Button2")->isVisibleTo(window.get()));
  // The form's sizes are outer sizes: the frame the platform reports is included.
  EXPECT_EQ(window->frameGeometry().width(), 595);
  EXPECT_EQ(window->frameGeometry().height(), 470);
}

TEST_F(ShellTest, KeysAreEchoedByTheStartButtonAndTheWindowItselfOnly) {
  window->run([&] { form->Button2Click(); });
  QApplication::setActiveWindow(window.get());
  auto type = [](const char* text) {
    // As Qt delivers a key: to the focused control, else to the window.
    QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (text[0] - 'a'), Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
  };
  const std::size_t before = form->memo3().size();
  // A letter on the start button: it does not use it, so Qt passes it on to
  // the window, which must not echo it a second time.
  window->widget("Button4")->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), window->widget("Button4"));
  type("a");
  ASSERT_EQ(form->memo3().size(), before + 2);
  EXPECT_EQ(form->memo3().lines()[before], "97");
  EXPECT_EQ(form->memo3().last(), "a");
  // Another button passes the key on as well; the window does not preview it.
  window->widget("ButtonMain")->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), window->widget("ButtonMain"));
  type("c");
  EXPECT_EQ(form->memo3().size(), before + 2);
  // A key that reaches the window itself is echoed, also the same key again.
  for (const char* key : {"b", "b"}) {
    window->setFocus();
    type(key);
  }
  ASSERT_EQ(form->memo3().size(), before + 6);
  EXPECT_EQ(form->memo3().last(), "b");
}

TEST_F(ShellTest, ChartIsRepaintedOnlyWhenItsPicturesChange) {
  window->run([&] { form->Button2Click(); });
  settle();
  const int before = window->chart()->paints();
  // Timer ticks with nothing new to draw leave the chart alone.
  for (int i = 0; i < 50; ++i) {
    window->run([&] { form->Timer1Timer(); });
    settle();
  }
  EXPECT_EQ(window->chart()->paints(), before);
  // A zoom change redraws the scale: the chart is painted again.
  keys.press(platform::ArrowKey::Up);
  for (int i = 0; i < 7; ++i) window->run([&] { form->Timer1Timer(); });
  keys.release(platform::ArrowKey::Up);
  window->run([&] { form->Timer1Timer(); });
  settle();
  EXPECT_EQ(form->zoomFactor(), 2);
  EXPECT_GT(window->chart()->paints(), before);
}

TEST_F(ShellTest, StartMovesTheFocusFromTheStartButtonToTheFileNameBoxInBothModes) {
  for (int tab : {0, 1}) {
    SCOPED_TRACE(tab == 0 ? "continuous mode" : "trigger mode");
    enterMainPage(tab);
    w("Button4")->setFocus(Qt::MouseFocusReason);
    static_cast<QPushButton*>(w("Button4"))->click();
    settle();
    ASSERT_TRUE(form->runState().recording);
    EXPECT_EQ(QApplication::focusWidget(), w("Edit1"));
    // Space goes to the file name box; the page stays.
    key(Qt::Key_Space, " ", 65);
    settle();
    EXPECT_FALSE(w("Panel2")->isVisible());
    EXPECT_TRUE(form->runState().recording);
    // End the run before the other mode.
    window->run([&] { form->TabbedNotebook1Change(1 - tab); });
    for (int i = 0; i < 2; ++i) window->run([&] { form->SystemOneSecTimerTimer(); });
    ASSERT_FALSE(form->runState().recording);
  }
}

TEST_F(ShellTest, LeavingThePeriodBoxRunsItsExitHandler) {
  enterMainPage();
  auto* area = static_cast<QComboBox*>(w("AreaSel"));
  area->setFocus(Qt::MouseFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), area);
  // A typed text that is no number: the change handler says so, and leaving
  // the box says so again.
  key(Qt::Key_X, "x", 53);
  ASSERT_EQ((*form)["AreaSel"].caption, area->currentText().toStdString());
  ASSERT_EQ(dialogs.messages.size(), 1u);
  // Opening the box's own list does not leave it.
  area->showPopup();
  settle();
  area->hidePopup();
  settle();
  EXPECT_EQ(dialogs.messages.size(), 1u);
  w("Edit1")->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1], dialogs.messages[0]);

  // A number: leaving sets the period and resets the chart.
  window->run([&] { (*form)["AreaSel"].caption = "45"; });
  area->setFocus(Qt::MouseFocusReason);
  const int refreshes = form->refreshCount;
  w("Button4")->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(form->runState().periodFactor, 3);
  EXPECT_GT(form->refreshCount, refreshes);
  EXPECT_EQ(dialogs.messages.size(), 2u);
}

TEST_F(ShellTest, TriggerLevelKeysAreTakenByTheirPlaceOnTheKeyboard) {
  enterMainPage(1);
  QWidget* box = w("OneShootData1");
  box->setFocus(Qt::MouseFocusReason);
  click(box, Qt::LeftButton);
  ASSERT_EQ((*form)["OneShootData1"].caption, "");
  struct Key {
    const char* what;
    int qtKey;
    const char* text;
    quint32 scanCode;  // XKB keycode
    Qt::KeyboardModifiers mods;
    const char* after;
  };
  const Key keys[] = {
      {"keypad point", Qt::Key_Period, ".", 91, Qt::KeypadModifier, ""},
      {"Shift+1", Qt::Key_Exclam, "!", 10, Qt::ShiftModifier, "1"},
      {"AZERTY 2 (types e acute)", Qt::Key_Eacute, "\u00e9", 11, Qt::NoModifier, "12"},
      {"Shift+point", Qt::Key_Greater, ">", 60, Qt::ShiftModifier, "12."},
      {"AZERTY Shift+0", Qt::Key_0, "0", 19, Qt::ShiftModifier, "12.0"},
      {"keypad 5", Qt::Key_5, "5", 84, Qt::KeypadModifier, "12.05"},
      {"keypad 7 without Num Lock", Qt::Key_Home, "", 79, Qt::KeypadModifier, "12.057"},
      {"a letter", Qt::Key_A, "a", 38, Qt::NoModifier, "12.057"},
      {"a digit typed by a key off the digit row", Qt::Key_5, "5", 24, Qt::NoModifier, "12.057"},
      {"Backspace", Qt::Key_Backspace, "", 22, Qt::NoModifier, "12.05"},
      {"3 without a native code", Qt::Key_3, "3", 0, Qt::NoModifier, "12.053"},
  };
  for (const Key& k : keys) {
    key(k.qtKey, QString::fromUtf8(k.text), k.scanCode, k.mods);
    EXPECT_EQ((*form)["OneShootData1"].caption, k.after) << k.what;
    EXPECT_EQ(static_cast<QLineEdit*>(box)->text(), QString::fromUtf8(k.after)) << k.what;
  }
  // Only the left button's click clears the box.
  click(box, Qt::RightButton);
  EXPECT_EQ((*form)["OneShootData1"].caption, "12.053");
  click(box, Qt::MiddleButton);
  EXPECT_EQ((*form)["OneShootData1"].caption, "12.053");
  click(box, Qt::LeftButton);
  EXPECT_EQ((*form)["OneShootData1"].caption, "");
}

TEST_F(ShellTest, CursorLabelUsesTheMainPageLabelFontAtElevenPixels) {
  const QFont f = w("LabelShow")->font();
  EXPECT_EQ(f.family(), w("Label5")->font().family());
  EXPECT_EQ(f.family(), QString::fromUtf8("微軟正黑體"));
  EXPECT_EQ(f.pixelSize(), 11);
}

TEST_F(ShellTest, CursorLabelStaysInsideTheChartAtBothEndsOfAFullRun) {
  enterMainPage();
  window->run([&] { form->SystemOneSecTimerTimer(); });  // the page change's stop runs out
  window->run([&] { form->Button1Click(); });
  // 902 samples above the top of the plot (6700 psi at zoom 1).
  for (int i = 0; i < 902; ++i) {
    port.receive("9000.5psi\r\n");
    window->run([&] { form->Timer1Timer(); });
  }
  window->run([&] { form->SystemOneSecTimerTimer(); });
  ASSERT_FALSE(form->runState().recording);
  const QRect chartArea(0, 32, 945, 700);  // the chart's pictures
  auto check = [&](const char* where) {
    window->run([&] { form->Timer1Timer(); });
    settle();
    const QRect label = w("LabelShow")->geometry();
    const QRect cursor = w("CursorPanel")->geometry();
    ASSERT_TRUE(w("LabelShow")->isVisible()) << where;
    EXPECT_TRUE(chartArea.contains(label)) << where << ": label at " << label.x() << "," << label.y() << " "
                                           << label.width() << "x" << label.height();
    EXPECT_FALSE(label.intersects(w("TabbedNotebook1")->geometry())) << where;
    EXPECT_FALSE(label.intersects(w("Button4")->geometry())) << where;
    EXPECT_FALSE(label.left() <= cursor.left() && cursor.left() <= label.right()) << where << ": over the cursor";
  };
  check("first sample");
  keys.press(platform::ArrowKey::Right);
  for (int i = 0; i < 1000; ++i) form->Timer1Timer();
  keys.release(platform::ArrowKey::Right);
  form->Timer1Timer();
  ASSERT_EQ((*form)["CursorPanel"].left, 44 + form->runState().lastRunSamples);
  check("last sample");
}

TEST_F(ShellTest, LiveSegmentsShowWhereverTheWindowCanvasReaches) {
  enterMainPage();
  const QRgb yellow = qRgb(255, 255, 0);
  // The last sample of a full run stands at window x 945, right of the chart.
  liveCanvas.SetPenColour(platform::colour::Yellow);
  liveCanvas.MoveTo(944, 600);
  liveCanvas.LineTo(945, 400);
  window->sync();
  settle();
  const QImage shot = window->grab().toImage();
  auto yellowIn = [&](int x) {
    int n = 0;
    for (int y = 400; y <= 600; ++y) n += shot.pixel(x, y) == yellow;
    return n;
  };
  EXPECT_GT(yellowIn(944), 50);
  EXPECT_GT(yellowIn(945), 50);
  // A refresh of the window removes them.
  window->run([&] { form->ButtonMainClick(); });
  window->run([&] { form->Button2Click(); });
  settle();
  const QImage after = window->grab().toImage();
  for (int y = 400; y <= 600; ++y) ASSERT_NE(after.pixel(945, y), yellow) << y;
}

TEST_F(ShellTest, WhatIsDrawnOntoTheWindowLiesUnderItsControls) {
  enterMainPage();
  window->run([&] { form->ButtonMainClick(); });
  settle();
  // A run still going after Back draws on: the start page covers it.
  liveCanvas.SetPenColour(platform::colour::Yellow);
  liveCanvas.MoveTo(100, 100);
  liveCanvas.LineTo(100, 300);
  window->sync();
  settle();
  const QImage shot = window->grab().toImage();
  const QRect panel = w("Panel2")->geometry().intersected(window->rect());
  ASSERT_TRUE(panel.contains(100, 200));
  for (int y = 100; y < 300; ++y) ASSERT_NE(shot.pixel(100, y), qRgb(255, 255, 0)) << y;
}

TEST_F(ShellTest, ExportActionsSpeakTheInterfaceLanguageAndActOnlyWhenTheyMay) {
  auto* actions = new app::ExportActions(*form, *window);
  EXPECT_EQ(actions->saveCsv()->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(actions->savePng()->shortcut(), QKeySequence("Ctrl+Shift+S"));
  dialogs.nextSave = (dir_ / "chart.png").string();
  // On the start page neither acts.
  actions->savePng()->trigger();
  actions->saveCsv()->trigger();
  EXPECT_TRUE(dialogs.saveRequests.empty());

  enterMainPage();
  auto menuStates = [&] {
    emit actions->menu()->aboutToShow();
    const auto states = std::make_pair(actions->saveCsv()->isEnabled(), actions->savePng()->isEnabled());
    emit actions->menu()->aboutToHide();
    return states;
  };
  EXPECT_EQ(menuStates(), std::make_pair(false, true)) << "no finished run yet";
  EXPECT_EQ(actions->saveCsv()->text(), QString::fromUtf8("將記錄存成 CSV…"));
  EXPECT_EQ(actions->savePng()->text(), QString::fromUtf8("將圖表存成 PNG…"));
  window->run([&] { form->LanguageComboBoxChange(1); });
  menuStates();
  EXPECT_EQ(actions->saveCsv()->text(), QString("Save run as CSV…"));
  EXPECT_EQ(actions->savePng()->text(), QString("Save chart as PNG…"));
  actions->saveCsv()->trigger();
  EXPECT_TRUE(dialogs.saveRequests.empty()) << "no run to save";

  // The picture holds the overlay and the live layer above it, in chart coordinates.
  imageUpCanvas.SetPenColour(platform::colour::Lime);
  imageUpCanvas.MoveTo(100, 100);
  imageUpCanvas.LineTo(100, 200);
  liveCanvas.SetPenColour(platform::colour::Yellow);
  liveCanvas.MoveTo(300, 132);
  liveCanvas.LineTo(300, 232);
  window->sync();
  settle();
  actions->savePng()->trigger();
  ASSERT_EQ(dialogs.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs.saveRequests[0].defaultExtension, "png");
  EXPECT_TRUE(dialogs.messages.empty());
  QImage png(QString::fromStdString(*dialogs.nextSave));
  ASSERT_EQ(png.size(), QSize(945, 700));
  EXPECT_EQ(png.pixel(100, 150), qRgb(0, 255, 0));
  EXPECT_EQ(png.pixel(300, 150), qRgb(255, 255, 0));
  EXPECT_EQ(png, app::ExportActions::ChartPicture(*window).convertToFormat(png.format()));
}

// Runs the event loop until the condition holds or two seconds have passed.
template <typename F>
bool spinUntil(F condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return condition();
}

TEST(TickTimer, SleepsAfterItsQuietTicksAtRestAndWakesOnInput) {
  bool atRest = true;
  int ticks = 0;
  app::TickTimer timer([&] { ++ticks; }, [&] { return atRest; }, /*quietTicks=*/4, /*intervalMs=*/1);
  ASSERT_TRUE(timer.running());
  ASSERT_TRUE(spinUntil([&] { return !timer.running(); }));
  EXPECT_EQ(ticks, 4);

  // Paint and layout events leave it asleep.
  QWidget widget;
  QEvent update(QEvent::UpdateRequest);
  QApplication::sendEvent(&widget, &update);
  QEvent layout(QEvent::LayoutRequest);
  QApplication::sendEvent(&widget, &layout);
  EXPECT_FALSE(timer.running());

  // A key wakes it for its quiet ticks; while a key counter is not at rest it
  // goes on, and it stops at the first tick at rest after them.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
  ASSERT_TRUE(timer.running());
  atRest = false;
  ticks = 0;
  ASSERT_TRUE(spinUntil([&] { return ticks >= 12; }));
  EXPECT_TRUE(timer.running());
  atRest = true;
  ASSERT_TRUE(spinUntil([&] { return !timer.running(); }));
  EXPECT_LE(ticks, 14);

  // Bytes on a descriptor (as from the serial port) wake it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
  char byte = 0;
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] { ASSERT_EQ(::read(fds[0], &byte, 1), 1); });
  ASSERT_FALSE(timer.running());
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(spinUntil([&] { return timer.running(); }));
  EXPECT_EQ(byte, 'x');
  ASSERT_TRUE(spinUntil([&] { return !timer.running(); }));
  ::close(fds[0]);
  ::close(fds[1]);

  // Another timer's tick wakes it for a few ticks only.
  ticks = 0;
  QTimer::singleShot(1, [] {});
  ASSERT_TRUE(spinUntil([&] { return timer.running(); }));
  ASSERT_TRUE(spinUntil([&] { return !timer.running(); }));
  EXPECT_EQ(ticks, app::TickTimer::kTicksAfterOtherTimer);
}

// The texts of the buttons of the next message box, which is then closed.
class BoxReader {
 public:
  BoxReader() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text().remove('&'));
      text = box->text();
      timer_.stop();
      box->done(0);
    });
    timer_.start();
  }
  QStringList buttons;
  QString text;

 private:
  QTimer timer_;
};

TEST(StartUpMessages, EveryBoxOfTheChineseInterfaceSaysOkInChinese) {
  const auto dir = std::filesystem::temp_directory_path() / ("qor-boxes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "memo.log");  // a log file that cannot be read
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  platform::QtDialogs dialogs;
  app::SpeakDefaultLanguage(dialogs);
  {
    // Before the window exists: the CAN library's message.
    BoxReader box;
    dialogs.showMessage("無法載入ControlCAN.dll");
    EXPECT_EQ(box.buttons, QStringList{QString::fromUtf8("確定")});
  }

  platform::FakeClock clock;
  platform::FakeKeyState keys;
  platform::FakeSerialPort port;
  platform::FakeDeviceScanner scanner;
  platform::PortTable ports;
  platform::FakeDesktop desktop;
  platform::FakeEventPump events;
  chart::RecordingCanvas imageUp, live;
  app::Form form(app::Services{clock, dialogs, keys, port, scanner, ports, desktop, events, imageUp, live});
  {
    // The window's creation tells that the log file cannot be read.
    BoxReader box;
    app::CreateForm(form, dialogs);
    EXPECT_TRUE(box.text.contains("memo.log")) << box.text.toStdString();
    EXPECT_EQ(box.buttons, QStringList{QString::fromUtf8("確定")});
  }
  {
    // Qt's words follow the language picked later.
    form.LanguageComboBoxChange(1);
    BoxReader box;
    dialogs.showMessage("English now");
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
  }

  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // Also when the test list is read at build time, without a display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
