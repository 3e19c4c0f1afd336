// A window without widgets, in a temporary working directory, with every
// platform service faked.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/form.h"
#include "chart/canvas.h"

namespace apptest {

// Runs a test in a fresh temporary working directory.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

std::vector<std::string> ReadLines(const std::filesystem::path& file);  // split at CR LF
std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& content);

class FormTest : public ::testing::Test {
 protected:
  FormTest();
  ~FormTest() override;
  // Builds the form and runs its creation, as the program does at start.
  app::Form& create();
  // Runs Timer1 ticks (10 ms each) and the half-second timer when it is due.
  void runMs(int ms);
  // The gauge sends text; it arrives in the next ticks.
  void gaugeSends(const std::string& text);
  void connectGauge();  // a bridge appears on COM3 and the range line arrives

  TempDir dir;
  platform::FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeKeyState keys;
  platform::FakeSerialPort port;
  platform::FakeDeviceScanner scanner;
  platform::PortTable ports{"/dev"};
  platform::FakeDesktop desktop;
  platform::FakeEventPump events;
  chart::RecordingCanvas imageUp;
  chart::RecordingCanvas windowCanvas;
  std::unique_ptr<app::Form> form;
  int sinceOneSec = 0;
};

}  // namespace apptest
