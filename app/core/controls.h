// The controls of the main window, by name, in creation (and tab) order.
#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/control.h"

namespace app {

class Controls {
 public:
  platform::Control& add(platform::Control c);
  platform::Control& operator[](std::string_view name);
  const platform::Control& operator[](std::string_view name) const;
  bool contains(std::string_view name) const { return index_.count(std::string(name)) != 0; }
  const std::deque<platform::Control>& all() const { return list_; }

 private:
  std::deque<platform::Control> list_;  // deque: references stay valid as controls are added
  std::unordered_map<std::string, platform::Control*> index_;
};

// Whether two states of a control show the same (place, size, caption, items,
// font, colours, ticks): a shell leaves its widget alone when they do.
bool SameShownState(const platform::Control& a, const platform::Control& b);

// Builds every control of the window with its design values.
void CreateDesignControls(Controls& c);

}  // namespace app
