/*
 * Gives a form test its own working directory, faked platform services and simulated time. The
 * working directory is moved there, so relative names such as memo.log resolve inside it. Time
 * passes through runMs, which calls the form's timer handlers by hand and therefore needs a form
 * from create first. The event pump's step ends in runMs too, so a wait inside the form also lets
 * the timers run.
 */
#include "form_fixture.h"

#include <fstream>
#include <random>
#include <sstream>

namespace apptest {

TempDir::TempDir() {
  old_ = std::filesystem::current_path();
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() / ("qor-form-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  std::filesystem::current_path(dir_);
}

TempDir::~TempDir() {
  std::filesystem::current_path(old_);
  std::error_code ec;
  // Gives the owner back the rights a test may have taken from the directory; errors land in ec
  // instead of throwing from the destructor.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  const std::string text = ReadFile(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // A last line without CR LF still counts, while a closing CR LF adds no empty line.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

void WriteFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary);
  out << content;
}

FormTest::FormTest() {
  // Even a wait of 0 runs one 10 ms tick, so time moves on.
  events.step = [this](int ms) { runMs(ms > 0 ? ms : 1); };
}

FormTest::~FormTest() { form.reset(); }

app::Form& FormTest::create() {
  form.reset();  // its destructor releases the port's handlers
  form = std::make_unique<app::Form>(
      app::Services{clock, dialogs, keys, port, scanner, ports, desktop, events, imageUp, windowCanvas});
  form->setScreenSize(1920, 1080);
  form->FormCreate();
  return *form;
}

void FormTest::runMs(int ms) {
  // Rounds up to whole ticks: 15 ms runs two, 20 ms in all.
  for (int t = 0; t < ms; t += 10) {
    clock.advance(10);
    form->Timer1Timer();
    sinceOneSec += 10;
    if (sinceOneSec >= 500) {
      sinceOneSec = 0;
      form->SystemOneSecTimerTimer();
    }
  }
}

void FormTest::gaugeSends(const std::string& text) { port.receive(text); }

void FormTest::connectGauge() {
  scanner.devices = std::vector<platform::UsbDeviceName>{
      {"Silicon Labs CP210x USB to UART Bridge (COM3)", "CP2102 USB to UART Bridge Controller"}};
  // 500 ms reaches the half-second timer once, whatever sinceOneSec carried over.
  runMs(500);
  gaugeSends(" 400METER\r\n");
  runMs(20);
}

}  // namespace apptest
