// Small services of the desktop: moving the keyboard focus on, and opening a
// file with the desktop's default handler.
#pragma once
#include <string>
#include <vector>

namespace platform {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The effect of one Tab key press: focus moves to the next control in tab order.
  virtual void focusNextControl() = 0;
  // Opens a file with its default handler; the result is not reported.
  virtual void openWithDefaultHandler(const std::string& path) = 0;
};

class FakeDesktop : public Desktop {
 public:
  int focusMoves = 0;
  std::vector<std::string> opened;
  void focusNextControl() override { ++focusMoves; }
  void openWithDefaultHandler(const std::string& p) override { opened.push_back(p); }
};

}  // namespace platform
