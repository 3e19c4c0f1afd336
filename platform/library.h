// Loading a shared library by name and looking up its entry points.
#pragma once
#include <string>

namespace platform {

class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;
  // Returns a handle or nullptr. The name is the original's ("ControlCAN.dll");
  // the implementation maps it to the platform's file name.
  virtual void* load(const std::string& name) = 0;
  virtual void* symbol(void* handle, const char* name) = 0;
  virtual void release(void* handle) = 0;
};

}  // namespace platform
