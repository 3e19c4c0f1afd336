// Modal dialogs: message box, file save and file open.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SaveFileOptions {
  std::string title;             // "Save File"
  std::string defaultExtension;  // "TXT": added when a typed name has none
  std::string initialName;
  bool confirmOverwrite = true;
  bool showHidden = true;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void showMessage(const std::string& text) = 0;
  // The chosen path, or nothing when cancelled.
  virtual std::optional<std::string> saveFile(const SaveFileOptions& options) = 0;
  // filter in the form "Hex file|*.hex".
  virtual std::optional<std::string> openFile(const std::string& filter) = 0;
};

// Records every message and answers file dialogs from queued replies.
class FakeDialogs : public Dialogs {
 public:
  std::vector<std::string> messages;
  std::vector<SaveFileOptions> saveRequests;
  std::optional<std::string> nextSave;
  std::optional<std::string> nextOpen;
  void showMessage(const std::string& text) override { messages.push_back(text); }
  std::optional<std::string> saveFile(const SaveFileOptions& o) override {
    saveRequests.push_back(o);
    return nextSave;
  }
  std::optional<std::string> openFile(const std::string&) override { return nextOpen; }
};

}  // namespace platform
