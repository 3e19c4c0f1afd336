// Program entry: the full scale, the CAN adapter library, the window and its
// two timers, in the original's start-up order.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "gauge_model/demo_gauge.h"
#include "app/core/form.h"
#include "app/core/app_options.h"
#include "app/qt/automation.h"
#include "app/qt/export_actions.h"
#include "app/qt/main_window.h"
#include "app/qt/tick_timer.h"
#include "app/qt/tracked_canvas.h"
#include "can/can_fun.h"
#include "platform/dl_loader.h"
#include "platform/qt/qpainter_canvas.h"
#include "platform/qt/qt_services.h"
#include "platform/qt/serial_port_qt.h"
#include "platform/sysfs_scanner.h"

namespace {

// Starts the simulated gauge on a pseudo-terminal and returns the path of the
// link to its port, or an empty text.
QString startDemoGauge(QProcess& sim, const QTemporaryDir& dir) {
  const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("qor-gauge-sim");
  const QString link = dir.filePath("gauge");
  sim.setProgram(program);
  sim.setArguments({"--link", link, "--period", QString::number(sim::kDemoReadingPeriodMs), "--range",
                    QString::number(sim::kDemoRangeBar), "--unit", "bar", "--wave", "sine", "--offset",
                    QString::number(sim::kDemoOffsetBar), "--amplitude", QString::number(sim::kDemoAmplitudeBar),
                    "--wave-period", QString::number(sim::kDemoWavePeriodMs)});
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start();
  if (!sim.waitForStarted(3000)) return {};
  for (int i = 0; i < 300 && !QFileInfo::exists(link); ++i) QThread::msleep(10);
  return QFileInfo::exists(link) ? link : QString();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const app::AppOptions options = app::ParseOptions(args);
  if (const int code = app::AnswerWithoutWindow(options, "qor-datalogger"); code >= 0) return code;

  // Unit initialisation: the full scale of the default range first.
  app::InitFullScale();

  QApplication application(argc, argv);
  app::RegisterFontSubstitutes();
  // The application's title; message boxes carry it. (A display name would
  // also be appended to the window caption, which keeps its own text.)
  QApplication::setApplicationName("Mavo");
  QGuiApplication::setDesktopFileName("qor-datalogger");

  platform::QtDialogs shownDialogs;
  app::AutomatedDialogs dialogs(shownDialogs);
  dialogs.setAutomated(options.automation);
  app::SpeakDefaultLanguage(shownDialogs);

  // Then the CAN adapter library; without it the program ends without serving.
  platform::DlLoader loader;
  can::CanFun canFun(loader, dialogs);

  platform::PortTable ports;
  QProcess simulator;
  QTemporaryDir demoDir;
  std::vector<std::string> extraPorts = options.ports;
  if (options.demo && !canFun.TerminationRequested()) {
    const QString link = startDemoGauge(simulator, demoDir);
    if (link.isEmpty()) {
      std::fprintf(stderr, "qor-datalogger: the simulated gauge (qor-gauge-sim) could not be started\n");
      return 3;
    }
    extraPorts.insert(extraPorts.begin(), link.toStdString());
  }
  for (std::size_t i = 0; i < extraPorts.size(); ++i) ports.addExtra(app::ExtraPortCom(i), extraPorts[i]);

  platform::QtClock clock;
  platform::QtSerialPort port;
  platform::SysfsScanner scanner(ports);
  platform::QtDesktop desktop;
  platform::QtEventPump events;
  QImage imageUp(945, 700, QImage::Format_RGB32);
  imageUp.fill(Qt::white);
  // The window canvas: live segments in window coordinates, over the whole
  // client area (the chart's images sit 32 pixels below its top).
  QImage live(app::MainWindow::kLiveWidth, app::MainWindow::kLiveHeight, QImage::Format_ARGB32_Premultiplied);
  live.fill(Qt::transparent);
  platform::QPainterCanvas imageUpPainter(imageUp);
  platform::QPainterCanvas livePainter(live);
  app::TrackedCanvas imageUpCanvas(imageUpPainter);
  app::TrackedCanvas windowCanvas(livePainter);

  platform::QtKeyState keys;

  app::Form form(app::Services{clock, dialogs, keys, port, scanner, ports, desktop, events, imageUpCanvas,
                               windowCanvas});
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    form.setScreenSize(screen->geometry().width(), screen->geometry().height());
  }
  app::CreateForm(form, shownDialogs);

  app::MainWindow window(form, &imageUp, &live, &imageUpCanvas, &windowCanvas);
  shownDialogs.setParent(&window);
  new app::ExportActions(form, window);  // owned by the window
  desktop.setWindow(&window);

  // Timer1 ticks every 10 ms while a tick can do anything, the half-second
  // timer every half second (see app/core/window_timers.h).
  app::TickTimer timers([&] { window.run([&] { form.Timer1Timer(); }); }, [&] { return app::KeysAtRest(form); },
                        app::WindowTimers::kQuietTicks, app::TickTimer::kIntervalMs,
                        [&] { window.run([&] { form.SystemOneSecTimerTimer(); }); });

  std::unique_ptr<app::Automation> automation;
  if (options.automation) automation = std::make_unique<app::Automation>(form, window, dialogs);

  int code = 0;
  if (!canFun.TerminationRequested()) {
    window.show();
    code = application.exec();
  }
  timers.stop();
  port.stop();
  if (simulator.state() != QProcess::NotRunning) {
    simulator.terminate();
    if (!simulator.waitForFinished(2000)) simulator.kill();
  }
  return code;
}
