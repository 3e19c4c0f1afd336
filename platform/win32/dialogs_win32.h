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
  // Under automation no dialog is shown: a message is written to standard
  // output as "message TEXT" (one line), and file dialogs are cancelled
  // unless an answer was given for the next save dialog.
  void setAutomated(bool automated) { automated_ = automated; }
  bool automated() const { return automated_; }
  void answerNextSave(std::string path) { nextSaveAnswer_ = std::move(path); }
  // Under automation a question is written as "message TEXT" and answered
  // with this (by default Yes, or No with a cancel button: the answers that
  // let a closing window close).
  void answerNextAsk(std::optional<Answer> answer) { nextAsk_ = answer; }

  void showMessage(const std::string& text) override;
  Answer ask(const std::string& text, bool withCancel) override;
  std::optional<std::string> saveFile(const SaveFileOptions& options) override;
  std::optional<std::string> openFile(const std::string& filter) override;

 private:
  HWND__* owner_ = nullptr;
  std::string title_ = "Mavo";
  bool automated_ = false;
  std::optional<std::string> nextSaveAnswer_;
  std::optional<Answer> nextAsk_;
};

// The filter of a file dialog from the form "Hex file|*.hex" (pairs of a name
// and patterns joined by '|'): the pairs with NUL after each, ending in two NULs.
std::wstring DialogFilter(const std::string& filter);

// A single line for the automation channel: line breaks become blanks.
std::string OneLine(std::string text);

}  // namespace platform
