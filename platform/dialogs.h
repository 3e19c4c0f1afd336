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

// A question's answers: yes / no, or yes / no / cancel (the text says what
// each does; the buttons are the system's own, in its language).
enum class Answer { Yes, No, Cancel };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void showMessage(const std::string& text) = 0;
  // Asks and waits for the user. withCancel adds the third button; closing
  // the box answers Cancel (with it) or No (without).
  virtual Answer ask(const std::string& text, bool withCancel) = 0;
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
  std::vector<std::string> questions;
  std::vector<Answer> answers;  // the next answers, first first; then No (or Cancel)
  void showMessage(const std::string& text) override { messages.push_back(text); }
  Answer ask(const std::string& text, bool withCancel) override {
    questions.push_back(text);
    if (answers.empty()) return withCancel ? Answer::Cancel : Answer::No;
    const Answer a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  std::optional<std::string> saveFile(const SaveFileOptions& o) override {
    saveRequests.push_back(o);
    return nextSave;
  }
  std::optional<std::string> openFile(const std::string&) override { return nextOpen; }
};

}  // namespace platform
