// Loads shared libraries, searching the program's own folder first: on Linux
// with the dynamic linker and then the system's normal library path; on
// Windows (platform/win32/dl_loader.cpp) with LoadLibraryExW and then System32
// only, never the current folder or PATH.
#pragma once
#include <string>

#include "platform/library.h"

namespace platform {

class DlLoader : public LibraryLoader {
 public:
  // Searches the folder of the running executable first.
  DlLoader();
  // Searches appDir first; an empty appDir searches only the system path.
  explicit DlLoader(std::string appDir);

  // "ControlCAN.dll" is loaded as "libControlCAN.so" on Linux and by its own
  // name on Windows. A name with a folder is loaded from there. Returns nullptr when the
  // library is found nowhere or cannot be loaded; lastError() then says why.
  void* load(const std::string& name) override;
  void* symbol(void* handle, const char* name) override;
  void release(void* handle) override;

  const std::string& appDir() const { return appDir_; }
  const std::string& lastError() const { return lastError_; }

  // The file name a library name maps to: on Linux a ".dll" name (any letter
  // case) becomes "lib<stem>.so"; every other name, and every name on
  // Windows, is kept as it is.
  static std::string fileNameFor(const std::string& name);
  // Folder of the running executable; empty if it cannot be found.
  static std::string executableDir();

 private:
  std::string appDir_;
  std::string lastError_;
};

}  // namespace platform
