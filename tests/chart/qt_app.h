// A QGuiApplication for the tests that draw text, created once on first use.
#pragma once
#include <QGuiApplication>
#include <QtGlobal>

namespace chart_test {

inline void EnsureGuiApp() {
  if (QGuiApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "chart_qt_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

}  // namespace chart_test
