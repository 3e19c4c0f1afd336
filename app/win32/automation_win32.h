// The automation channel of the Win32 window: commands on standard input, one
// per line, read by a thread of their own and carried out on the GUI thread
// through the real controls' messages and the system's keyboard input;
// answers on standard output (see app/core/automation_commands.h).
#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "app/core/automation_commands.h"

namespace platform {
class Win32Dialogs;
}

namespace app {

class Form;
class Win32Window;

class Win32Automation {
 public:
  static constexpr unsigned kTapMs = 30;

  Win32Automation(Form& form, Win32Window& window, platform::Win32Dialogs& dialogs);
  ~Win32Automation();
  Win32Automation(const Win32Automation&) = delete;
  Win32Automation& operator=(const Win32Automation&) = delete;

  // Starts reading standard input.
  void start();
  // Carries out the lines read so far (on the GUI thread).
  void takeLines();
  // One command; the answer text (a dump, "ok", "error ...").
  std::string execute(const std::string& line);
  // A tapped key's release is due.
  void onTimer(uintptr_t id);

 private:
  void readLoop();
  std::string dump();
  bool sendKey(const AutomationKey& key, bool release);

  Form& form_;
  Win32Window& window_;
  platform::Win32Dialogs& dialogs_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  std::thread reader_;
};

}  // namespace app
