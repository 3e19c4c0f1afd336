// The automation channel of the Win32 window (see app/core/automation_channel.h):
// commands on standard input, read by a thread of their own and carried out
// on the GUI thread through the real controls' messages and the system's
// keyboard input.
#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "app/core/automation_channel.h"

namespace app {

class Form;
class Win32Window;

class Win32Automation : public AutomationShell {
 public:
  static constexpr unsigned kTapMs = AutomationChannel::kTapMs;

  Win32Automation(Form& form, Win32Window& window, AutomatedDialogs& dialogs);
  ~Win32Automation() override;
  Win32Automation(const Win32Automation&) = delete;
  Win32Automation& operator=(const Win32Automation&) = delete;

  // Starts reading standard input.
  void start();
  // Carries out the lines read so far (on the GUI thread).
  void takeLines();
  // One command; the answer text (a dump, "ok", "error ...").
  std::string execute(const std::string& line) { return channel_.execute(line); }
  // A tapped key's release is due.
  void onTimer(uintptr_t id);

  ShellView view() override;
  void close() override;
  bool grab(const std::string& path) override;
  void sendKey(const AutomationKey& key, bool release) override;
  void releaseLater(const AutomationKey& key) override;
  bool hasControl(const std::string& name) override;
  void sync() override;
  bool isButton(const std::string& name) override;
  void queueClick(const std::string& name) override;
  void focus(const std::string& name) override;
  bool clickable(const std::string& name) override;
  void click(const std::string& name) override;
  void doubleClick(const std::string& name) override;
  bool select(const std::string& name, int index) override;

 private:
  void readLoop();

  Win32Window& window_;
  AutomationChannel channel_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  std::thread reader_;
};

}  // namespace app
