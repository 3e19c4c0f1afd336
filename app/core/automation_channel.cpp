#include "app/core/automation_channel.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "app/core/form.h"

namespace app {

std::vector<std::string> LineSplitter::feed(const char* data, std::size_t n) {
  pending_.append(data, n);
  std::vector<std::string> lines;
  std::size_t eol;
  while ((eol = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, eol);
    pending_.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

void WriteStandardOutputLine(const std::string& line) {
  // The driving program reads these; when it has gone, nobody is left to tell.
  const std::string text = line + "\n";
  (void)std::fputs(text.c_str(), stdout);
  (void)std::fflush(stdout);
}

std::string FlattenMessage(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: one break
    line.push_back(ch == '\n' || ch == '\r' ? ' ' : ch);
  }
  return line;
}

// ---------------------------------------------------------------- dialogs

void AutomatedDialogs::showMessage(const std::string& text) {
  if (!automated_) return shown_.showMessage(text);
  write_("message " + FlattenMessage(text));
}

platform::Answer AutomatedDialogs::ask(const std::string& text, bool withCancel) {
  if (!automated_) return shown_.ask(text, withCancel);
  write_("message " + FlattenMessage(text));
  std::optional<platform::Answer> answer;
  answer.swap(nextAsk_);
  return answer.value_or(withCancel ? platform::Answer::No : platform::Answer::Yes);
}

std::optional<std::string> AutomatedDialogs::saveFile(const platform::SaveFileOptions& options) {
  if (!automated_) return shown_.saveFile(options);
  std::optional<std::string> answer;
  answer.swap(nextSave_);
  return answer;
}

std::optional<std::string> AutomatedDialogs::openFile(const std::string& filter) {
  if (!automated_) return shown_.openFile(filter);
  return std::nullopt;
}

// ---------------------------------------------------------------- commands

void AutomationChannel::answer(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::string text = execute(line);
    (void)std::fputs(text.c_str(), stdout);  // (as above)
    (void)std::fflush(stdout);
  }
}

std::string AutomationChannel::execute(const std::string& line) {
  const AutomationCommand c = ParseAutomationCommand(line);
  const std::string& cmd = c.verb;
  const std::string& name = c.name;
  if (cmd.empty()) return "";
  if (cmd == "dump") return DumpForm(form_, shell_.view());
  if (cmd == "quit") {
    shell_.close();
    return "ok\n";
  }
  if (cmd == "grab") {
    // The rest of the line is the path (it may hold blanks).
    return shell_.grab(c.fromName) ? "ok\n" : "error cannot save " + c.fromName + "\n";
  }
  if (cmd == "dialogs") {
    // Real message boxes and file dialogs from now on, or none again.
    if (name != "shown" && name != "automated") return "error dialogs shown|automated\n";
    dialogs_.setAutomated(name == "automated");
    return "ok\n";
  }
  if (cmd == "answer-save") {
    if (name.empty()) return "error answer-save needs a path\n";
    dialogs_.answerNextSave(c.fromName);
    return "ok\n";
  }
  if (cmd == "key") {
    const auto key = AutomationKeyNamed(name);
    if (!key) return "error unknown key " + name + "\n";
    const bool tap = c.arg == "tap" || c.arg.empty();
    if (c.arg != "press" && c.arg != "release" && !tap) return "error key " + name + " press|release|tap\n";
    shell_.sendKey(*key, c.arg == "release");
    // A tap is released a few timer ticks later, so the key polls see it down.
    if (tap) shell_.releaseLater(*key);
    return "ok\n";
  }
  if (!shell_.hasControl(name)) return "error no control " + name + "\n";
  if (cmd == "settext") {
    // The rest of the line, after the name, becomes the control's text.
    form_[name].caption = c.afterName;
    shell_.sync();
    return "ok\n";
  }
  if (cmd == "invoke") {
    // Service buttons are hidden; their handler runs from a queued click.
    if (!shell_.isButton(name)) return "error " + name + " is not a button\n";
    shell_.queueClick(name);
    return "ok\n";
  }
  if (cmd == "focus") {
    shell_.focus(name);
    return "ok\n";
  }
  if (cmd == "click") {
    if (!shell_.clickable(name)) return "error " + name + " cannot be clicked\n";
    shell_.click(name);
    return "ok\n";
  }
  if (cmd == "dblclick") {
    shell_.doubleClick(name);
    return "ok\n";
  }
  if (cmd == "select") {
    int index = 0;
    const char* end = c.arg.data() + c.arg.size();
    const auto parsed = std::from_chars(c.arg.data(), end, index);
    if (c.arg.empty() || parsed.ec != std::errc() || parsed.ptr != end)
      return "error select " + name + " wants an item number, not \"" + c.arg + "\"\n";
    // The same answer on every system for an item that is not there.
    if (form_.controls().contains(name)) {
      const auto& items = form_.controls()[name].items;
      if (!items.empty() && (index < 0 || index >= static_cast<int>(items.size())))
        return "error " + name + " has no item " + std::to_string(index) + "\n";
    }
    if (!shell_.select(name, index)) return "error " + name + " has no items\n";
    return "ok\n";
  }
  return "error unknown command " + cmd + "\n";
}

}  // namespace app
