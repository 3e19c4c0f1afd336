// The automation channel's words, shared by the window shells: one command a
// line on standard input, answers on standard output (see the shells' own
// automation for what each command does with their controls).
//
//   dump                 controls, window geometry and state, ending in "end"
//   click NAME           a click on a control (buttons are pressed)
//   dblclick NAME        a double click
//   select NAME INDEX    the user picks an item of a list or a tab page
//   focus NAME           moves the keyboard focus to a control
//   key KEY press|release|tap   (a tap is released 30 ms later) KEY: up down left right tab space
//                        backspace period 0..9 kp0..kp9
//   settext NAME TEXT    sets the text of a control (also a hidden service control)
//   invoke NAME          runs a button's click handler, also of a hidden service button
//                        (queued: the answer comes before the handler runs)
//   grab PATH            saves a picture of the window as PNG
//   answer-save PATH     the next file save dialog answers PATH instead of being cancelled
//   dialogs shown|automated   message boxes and file dialogs shown to the user
//                        from now on (they wait for input), or answered here again
//   quit                 closes the window
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace app {

class Form;

struct AutomationCommand {
  std::string verb;       // first word; empty for a blank line
  std::string name;       // second word
  std::string arg;        // third word
  std::string fromName;   // the line from the second word on (a path with blanks)
  std::string afterName;  // the line after the second word and one separator (settext's text)
};

AutomationCommand ParseAutomationCommand(const std::string& line);

// A field of a dump line: line feeds, backslashes and the field separator '|'
// escaped as \n, \\ and \p.
std::string EscapeDumpField(const std::string& text);

// What only the shell can tell for a dump: the window's frame on the screen
// and the control with the keyboard focus (empty: none or the window itself).
struct ShellView {
  int frameLeft = 0, frameTop = 0, frameWidth = 0, frameHeight = 0;
  std::string focus;
  // The client area's size (0 where the shell does not tell it).
  int clientWidth = 0, clientHeight = 0;
  // The modal loop the window's thread runs, if any: "menu", "dialog" (a
  // message box or a file dialog), "" for none.
  std::string modal;
};

// The answer to "dump": one "ctl" line per control (name|visible|enabled|
// left|top|itemIndex|checked|caption), the window's geometry, the state the
// tests read, the samples of the run in progress or else of the last run, the
// focus, and "end".
std::string DumpForm(Form& form, const ShellView& shell);

// A key the channel can send, as the keyboard has it.
struct AutomationKey {
  int virtualKey = 0;  // Windows virtual key code
  bool keypad = false;
  char text = 0;       // the character it types, 0 for none
};
std::optional<AutomationKey> AutomationKeyNamed(const std::string& name);

}  // namespace app
