/*
 * Translates between the automation channel's text and the program: a command line is cut into its
 * parts, a key name becomes key codes, and the form's state becomes a dump. No function here
 * carries out a command or keeps anything from one call to the next. DumpForm joins what the form
 * knows with the ShellView its caller filled in, and passes free text such as captions through
 * EscapeDumpField so that a line feed or a '|' in it cannot break the line format.
 */
#include "app/core/automation_commands.h"

#include <map>
#include <sstream>

#include "app/core/form.h"
#include "recording/recorder.h"

namespace app {

AutomationCommand ParseAutomationCommand(const std::string& line) {
  AutomationCommand c;
  std::size_t pos = 0;
  // Each call continues from pos, so the order of the calls decides which word is which. At the
  // end of the line it returns an empty word and sets start to the line's length.
  auto word = [&](std::size_t* start) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
    *start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r') ++pos;
    return line.substr(*start, pos - *start);
  };
  std::size_t at = 0;
  c.verb = word(&at);
  c.name = word(&at);
  if (!c.name.empty()) {
    c.fromName = line.substr(at);
    while (!c.fromName.empty() && c.fromName.back() == '\r') c.fromName.pop_back();
    const std::size_t after = at + c.name.size();
    // Just one separator is skipped, so further blanks belong to the text: in "settext Edit1  ab"
    // the name starts at 8 and ends before 13, and the slice from 14 is " ab".
    c.afterName = after < line.size() ? line.substr(after + 1) : std::string();
    while (!c.afterName.empty() && c.afterName.back() == '\r') c.afterName.pop_back();
  }
  // This overwrites at, so it has to come after the two slices that start from the name's
  // position.
  c.arg = word(&at);
  return c;
}

std::string EscapeDumpField(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '\n')
      out += "\\n";
    else if (ch == '\\')
      out += "\\\\";
    else if (ch == '|')
      out += "\\p";
    else
      out += ch;
  }
  return out;
}

std::string DumpForm(Form& form, const ShellView& shell) {
  std::ostringstream out;
  for (const auto& c : form.controls().all()) {
    // Flags print as 0 or 1. The visible flag is the control's own: a child of a hidden group box
    // can still show 1.
    out << "ctl " << c.name << '|' << c.visible << '|' << c.enabled << '|' << c.left << '|' << c.top << '|'
        << c.itemIndex << '|' << c.checked << '|' << EscapeDumpField(c.caption) << '\n';
  }
  const auto& w = form.window();
  out << "window " << w.left << ' ' << w.top << ' ' << w.width << ' ' << w.height << '\n';
  out << "frame " << shell.frameLeft << ' ' << shell.frameTop << ' ' << shell.frameWidth << ' ' << shell.frameHeight
      << '\n';
  const auto& run = form.runState();
  out << "state valueText|" << EscapeDumpField(form.valueText()) << '\n';
  out << "state uiLanguage|" << int(form.uiLanguage()) << '\n';
  out << "state portOpen|" << form.portOpenFlag() << '\n';
  out << "state zoom|" << form.zoomFactor() << '\n';
  out << "state zoomKeyTicks|" << form.zoomKeyTicks() << '\n';
  out << "state leftKeyTicks|" << form.leftKeyTicks() << '\n';
  out << "state rightKeyTicks|" << form.rightKeyTicks() << '\n';
  out << "state recording|" << run.recording << '\n';
  out << "state sampleCount|" << run.sampleCount << '\n';
  out << "state lastRunSamples|" << run.lastRunSamples << '\n';
  out << "state exportable|" << form.runExportable() << '\n';
  out << "state logFile|" << EscapeDumpField(form.logFileName()) << '\n';
  out << "state updateRunning|" << form.updateRunning() << '\n';
  out << "state modal|" << shell.modal << '\n';
  if (shell.clientWidth > 0) {
    out << "state clientWidth|" << shell.clientWidth << '\n';
    out << "state clientHeight|" << shell.clientHeight << '\n';
  }
  // A run that has no sample yet still lists the last run's samples. The loop also stops at the
  // end of sampleTexts, should the count be larger.
  const int32_t shown = run.sampleCount > 0 ? run.sampleCount : run.lastRunSamples;
  for (int32_t i = 0; i < shown && i < static_cast<int32_t>(form.sampleTexts().size()); ++i) {
    out << "sample " << EscapeDumpField(form.sampleTexts()[static_cast<std::size_t>(i)]) << '\n';
  }
  out << "focus " << shell.focus << '\n';
  out << "end\n";
  return out.str();
}

std::optional<AutomationKey> AutomationKeyNamed(const std::string& name) {
  // By Windows virtual key codes (the toolkit's own codes are the shell's).
  static const std::map<std::string, AutomationKey> kNamed = {
      {"up", {0x26, false, 0}},      {"down", {0x28, false, 0}},   {"left", {0x25, false, 0}},
      {"right", {0x27, false, 0}},   {"tab", {0x09, false, 0}},    {"space", {0x20, false, ' '}},
      {"backspace", {0x08, false, 0}}, {"period", {0xBE, false, '.'}}};
  if (auto it = kNamed.find(name); it != kNamed.end()) return it->second;
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    // The digit is added to the code of 0: "7" gives 0x37 here, and "kp7" gives 0x67 below.
    return AutomationKey{0x30 + (name[0] - '0'), false, name[0]};
  }
  if (name.size() == 3 && name.rfind("kp", 0) == 0 && name[2] >= '0' && name[2] <= '9') {
    return AutomationKey{0x60 + (name[2] - '0'), true, name[2]};
  }
  return std::nullopt;
}

}  // namespace app
