// The Qt shell around the window's logic: widgets follow the form, and the
// chart is repainted only when one of its pictures changed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <unistd.h>

#include "app/qt/main_window.h"
#include "app/qt/tracked_canvas.h"
#include "platform/qt/qpainter_canvas.h"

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

  platform::FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeKeyState keys;
  platform::FakeSerialPort port;
  platform::FakeDeviceScanner scanner;
  platform::PortTable ports;
  platform::FakeDesktop desktop;
  platform::FakeEventPump events;
  QImage imageUp{945, 700, QImage::Format_RGB32};
  QImage live{945, 732, QImage::Format_ARGB32_Premultiplied};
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

}  // namespace

int main(int argc, char** argv) {
  // Also when the test list is read at build time, without a display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
