// Entry of the Qt chart tests: one QGuiApplication for the whole run, on the
// stack, so that Qt's font caches are torn down with it before the process
// exits (a leak checker would otherwise report the fontconfig patterns they
// hold). The offscreen platform unless QT_QPA_PLATFORM names another.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QtGlobal>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
