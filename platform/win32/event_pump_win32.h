// The Windows message loop of the window program, and the desktop services
// that go through it: the synthesised Tab key and the shell's file opener.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <string>

#include "platform/desktop.h"
#include "platform/events.h"

namespace platform {

class Win32EventPump : public EventPump {
 public:
  // Sees every message before it is dispatched (key handling of the window,
  // waking its fast timer); returns true when the message was handled.
  std::function<bool(MSG&)> preTranslate;

  // Handles pending messages; with none pending, waits for one up to maxWaitMs.
  // A quit message seen here is posted again for the outer loop.
  void processEvents(int maxWaitMs) override;
  // The program's message loop: runs until the quit message; its exit code.
  int run();
  // Whether the quit message has been taken (run() returns then).
  bool quitSeen() const { return quit_; }

 private:
  // Dispatches one message; false for the quit message.
  bool dispatch(MSG& msg);
  bool quit_ = false;
  int exitCode_ = 0;
};

class Win32Desktop : public Desktop {
 public:
  // One press and release of Tab through the system's keyboard input; the
  // message loop moves the focus when it takes them.
  void focusNextControl() override;
  void openWithDefaultHandler(const std::string& path) override;
};

}  // namespace platform
