// Modal dialogs on Windows: MessageBoxW, GetSaveFileNameW and GetOpenFileNameW,
// owned by the program's window. Texts come in UTF-8 and are shown as given
// (the caller picks the interface language).
#pragma once
#include <optional>
#include <string>

#include "platform/dialogs.h"

struct HWND__;

namespace platform {

class Win32Dialogs : public Dialogs {
 public:
  // Owner window of the dialogs (none before it exists).
  void setOwner(HWND__* owner) { owner_ = owner; }
  // Caption of message boxes: the application's title.
  void setTitle(std::string title) { title_ = std::move(title); }
  void showMessage(const std::string& text) override;
  Answer ask(const std::string& text, bool withCancel) override;
  std::optional<std::string> saveFile(const SaveFileOptions& options) override;
  std::optional<std::string> openFile(const std::string& filter) override;

 private:
  HWND__* owner_ = nullptr;
  std::string title_ = "Mavo";
};

// The filter of a file dialog from the form "Hex file|*.hex" (pairs of a name
// and patterns joined by '|'): the pairs with NUL after each, ending in two NULs.
std::wstring DialogFilter(const std::string& filter);

}  // namespace platform
