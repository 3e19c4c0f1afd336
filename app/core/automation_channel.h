// The automation channel of the window, for both window shells: the lines
// read from standard input, what each command does, and the dialogs that
// answer themselves while the channel drives the window. The shells supply
// only what their toolkit does with a control (AutomationShell) and the
// dialogs it shows to a user.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/automation_commands.h"
#include "platform/dialogs.h"

namespace app {

class Form;

// Cuts what standard input gives, in pieces of any size, into lines (without
// their line feed; a carriage return before it is dropped too).
class LineSplitter {
 public:
  std::vector<std::string> feed(const char* data, std::size_t n);

 private:
  std::string pending_;
};

// What a shell does with its toolkit for the channel's commands. `name` is
// always a control the shell has (hasControl).
class AutomationShell {
 public:
  virtual ~AutomationShell() = default;
  // The frame, focus, client size and modal loop, for a dump.
  virtual ShellView view() = 0;
  // Asks the window to close, as its close button does.
  virtual void close() = 0;
  // Saves a picture of the window as PNG; false when it cannot be written.
  virtual bool grab(const std::string& path) = 0;
  // A key goes down or up as the keyboard sends it.
  virtual void sendKey(const AutomationKey& key, bool release) = 0;
  // The key goes up kTapMs from now (a tap: the key polls see it down).
  virtual void releaseLater(const AutomationKey& key) = 0;
  virtual bool hasControl(const std::string& name) = 0;
  // Applies the form's control state to the toolkit's controls.
  virtual void sync() = 0;
  virtual bool isButton(const std::string& name) = 0;
  // The button's click handler runs after the answer, from the event queue.
  virtual void queueClick(const std::string& name) = 0;
  virtual void focus(const std::string& name) = 0;
  // Shown and enabled: a click can reach it.
  virtual bool clickable(const std::string& name) = 0;
  // A click of the left button (a button is pressed and takes the focus).
  virtual void click(const std::string& name) = 0;
  virtual void doubleClick(const std::string& name) = 0;
  // The user picks item `index` of a list or a tab page; false when the
  // control has no items.
  virtual bool select(const std::string& name, int index) = 0;
};

// Writes one line and its line feed to standard output at once.
void WriteStandardOutputLine(const std::string& line);

// A message as one line of the channel: each line break (CR LF, LF or a lone
// CR) becomes one blank, so that a reader that splits at any of them still
// sees one line.
std::string FlattenMessage(const std::string& text);

// The window's dialogs. While automated, nothing is shown: a message or a
// question is written as one line "message TEXT", a question is answered Yes
// (No when it has a cancel button: the answers that let a closing window
// close) unless an answer was given for it, a save dialog answers the path
// given for it (once) or else is cancelled, an open dialog is cancelled.
// Otherwise the shell's dialogs are shown.
class AutomatedDialogs : public platform::Dialogs {
 public:
  using LineWriter = std::function<void(const std::string& line)>;
  explicit AutomatedDialogs(platform::Dialogs& shown, LineWriter write = WriteStandardOutputLine)
      : shown_(shown), write_(std::move(write)) {}

  void setAutomated(bool automated) { automated_ = automated; }
  bool automated() const { return automated_; }
  void answerNextSave(std::string path) { nextSave_ = std::move(path); }
  void answerNextAsk(std::optional<platform::Answer> answer) { nextAsk_ = answer; }

  void showMessage(const std::string& text) override;
  platform::Answer ask(const std::string& text, bool withCancel) override;
  std::optional<std::string> saveFile(const platform::SaveFileOptions& options) override;
  std::optional<std::string> openFile(const std::string& filter) override;

 private:
  platform::Dialogs& shown_;
  LineWriter write_;
  bool automated_ = false;
  std::optional<std::string> nextSave_;
  std::optional<platform::Answer> nextAsk_;
};

// Carries out the channel's commands (see automation_commands.h) on the form
// and, through the shell, on the toolkit's controls.
class AutomationChannel {
 public:
  // A tapped key goes up this long after it went down.
  static constexpr unsigned kTapMs = 30;

  AutomationChannel(Form& form, AutomationShell& shell, AutomatedDialogs& dialogs)
      : form_(form), shell_(shell), dialogs_(dialogs) {}

  // One command line; the answer ("ok\n", "error ...\n", a dump, or nothing
  // for a blank line).
  std::string execute(const std::string& line);
  // Carries out each line and writes its answer to standard output.
  void answer(const std::vector<std::string>& lines);

 private:
  Form& form_;
  AutomationShell& shell_;
  AutomatedDialogs& dialogs_;
};

}  // namespace app
