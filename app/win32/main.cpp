// Program entry of the Windows window: the full scale, the CAN adapter
// library, the window and its two timers, in the original's start-up order,
// over the same widget-free form as the Qt program.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/core/app_options.h"
#include "app/core/form.h"
#include "app/win32/automation_win32.h"
#include "app/win32/port_scanner_win32.h"
#include "app/win32/win32_window.h"
#include "can/can_fun.h"
#include "link/receiver.h"
#include "platform/dl_loader.h"
#include "platform/win32/async_key_state.h"
#include "platform/win32/dialogs_win32.h"
#include "platform/win32/event_pump_win32.h"
#include "platform/win32/gdi_canvas.h"
#include "platform/win32/locale_clock.h"
#include "platform/win32/serial_port_win32_window.h"
#include "platform/win32/setupapi_scanner.h"
#include "platform/win32/text.h"
#include "platform/win32/wic_image.h"
#include "gauge_model/demo_gauge.h"
#include "gauge_model/gauge_port.h"

namespace {

// A program of the window subsystem has no console of its own: texts for the
// command line go to the console it was started from, if any.
void UseParentConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
}

// The built-in simulated gauge's port name: the scan reports it as a bridge
// on the COM number the first --port path would have.
constexpr char kDemoPort[] = "(simulated gauge)";
// Its window timer: pumps the gauge when its next bytes or reading are due.
constexpr UINT_PTR kDemoTimer = 0x5000;

std::vector<std::string> Arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::win32::Utf8FromWide(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  UseParentConsole();
  const app::AppOptions options = app::ParseOptions(Arguments());
  if (const int code = app::AnswerWithoutWindow(options, "qor-datalogger"); code >= 0) return code;
  // Unit initialisation: the full scale of the default range first.
  app::InitFullScale();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  platform::Win32Dialogs shownDialogs;
  app::AutomatedDialogs dialogs(shownDialogs);
  dialogs.setAutomated(options.automation);
  // The application's title; message boxes carry it.
  shownDialogs.setTitle("Mavo");

  // Then the CAN adapter library; without it the program ends without serving.
  platform::DlLoader loader;
  can::CanFun canFun(loader, dialogs);

  // COMn is the port \\.\COMn; --port names more ports the scan reports as bridges.
  platform::PortTable ports;
  for (int n = 1; n <= 50; ++n) ports.addExtra(n, "\\\\.\\COM" + std::to_string(n));
  // With --demo the simulated gauge runs inside the program (there are no
  // pseudo-terminals for qor-gauge-sim here), listed before the --port paths.
  std::vector<std::string> portPaths = options.ports;
  if (options.demo) portPaths.insert(portPaths.begin(), kDemoPort);
  const std::vector<app::ExtraPortScanner::Extra> extras = app::ExtraPorts(portPaths);
  for (const auto& e : extras) ports.addExtra(e.com, e.path);
  platform::SetupApiScanner systemScanner;
  app::ExtraPortScanner scanner(systemScanner, extras);
  if (options.demo)
    scanner.exists = [](const std::string& path) { return path == kDemoPort || app::ExtraPortScanner::PortExists(path); };

  platform::Win32LocaleClock clock;
  platform::Win32WindowSerialPort systemPort;
  sim::GaugeSerialPort demoGauge(sim::DemoGaugeLines(), clock, kDemoPort);
  sim::GaugeOrSystemPort port(demoGauge, systemPort);
  platform::Win32Desktop desktop;
  platform::Win32EventPump events;
  platform::AsyncKeyState keys;

  // The chart's overlay picture, and the window's own canvas over its whole
  // client area (the chart's pictures sit 32 pixels below its top).
  platform::GdiBitmap imageUp(app::Win32Window::kChartWidth, app::Win32Window::kChartHeight,
                              platform::colour::White);
  platform::GdiBitmap live(app::Win32Window::kLiveWidth, app::Win32Window::kLiveHeight, app::Win32Window::kUndrawn);
  platform::GdiCanvas imageUpCanvas(imageUp);
  platform::GdiCanvas liveCanvas(live);
  const std::vector<uint8_t> png = platform::ResourceBytes(instance, L"IMGBASE");
  const std::unique_ptr<platform::GdiBitmap> background = platform::DecodePicture(png.data(), png.size());

  app::Form form(app::Services{clock, dialogs, keys, port, scanner, ports, desktop, events, imageUpCanvas,
                               liveCanvas});
  form.setScreenSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  form.FormCreate();

  app::Win32Window window(form, app::Win32Window::Pictures{imageUp, imageUpCanvas, live, liveCanvas, background.get()});
  HICON icon = LoadIconW(instance, L"QOR_ICON");
  if (!window.create(instance, icon)) {
    std::fprintf(stderr, "qor-datalogger: the window could not be created\n");
    return 1;
  }
  shownDialogs.setOwner(window.hwnd());
  systemPort.setWindow(window.hwnd(), app::Win32Window::kSerialMessage);
  window.onSerial = [&](WPARAM generation) { systemPort.deliver(generation); };
  // The port's reader stops before the window goes (or the session ends).
  window.onEnd = [&] { port.stop(); };
  // The demo gauge's timer fires when its next bytes are due, and sleeps
  // while its port is closed.
  const auto scheduleDemo = [&] {
    const int64_t wait = demoGauge.msUntilWork();
    if (wait < 0)
      KillTimer(window.hwnd(), kDemoTimer);
    else
      SetTimer(window.hwnd(), kDemoTimer, static_cast<UINT>(std::min<int64_t>(wait, 1000)), nullptr);
  };
  demoGauge.onStarted = scheduleDemo;
  events.preTranslate = [&](MSG& msg) { return window.preTranslate(msg); };

  // Timer1 ticks every 10 ms while a tick can do anything (see app/core/window_timers.h).
  window.startTimers([&] { return app::KeysAtRest(form); });

  std::unique_ptr<app::Win32Automation> automation;
  window.onOtherTimer = [&](UINT_PTR id) {
    if (id == kDemoTimer) {
      // The bytes reach the receive ring as from a port's reader; the fast
      // timer then takes them.
      demoGauge.pump();
      window.wakeTimer1();
      scheduleDemo();
    } else if (automation) {
      automation->onTimer(id);
    }
  };
  if (options.automation) {
    automation = std::make_unique<app::Win32Automation>(form, window, dialogs);
    window.onAutomation = [&] { automation->takeLines(); };
    automation->start();
  }

  int code = 0;
  if (!canFun.TerminationRequested()) {
    window.show(showCommand == SW_HIDE ? SW_SHOWNORMAL : showCommand);
    code = events.run();
  }
  window.stopTimers();
  if (window.hwnd()) KillTimer(window.hwnd(), kDemoTimer);
  port.stop();
  return code;
}
