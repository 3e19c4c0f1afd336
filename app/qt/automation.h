// Drives the running window from commands on standard input, one per line,
// and answers on standard output: used by end-to-end tests and by the
// screenshot script. Every action goes through the real widgets' events.
//
//   dump                 controls, window geometry and state, ending in "end"
//   click NAME           a click on a control (buttons emit clicked)
//   dblclick NAME        a double click
//   select NAME INDEX    the user picks an item of a list or a tab page
//   focus NAME           moves the keyboard focus to a control
//   key KEY press|release|tap   (a tap is released 30 ms later) KEY: up down left right tab space
//                        backspace period 0..9 kp0..kp9; sent with the XKB keycode of the key's place
//   settext NAME TEXT    sets the text of a control (also a hidden service control)
//   invoke NAME          runs a button's click handler, also of a hidden service button
//                        (queued: the answer comes before the handler runs)
//   grab PATH            saves a picture of the window as PNG
//   answer-save PATH     the next file save dialog answers PATH instead of being cancelled
//   quit                 closes the window
//
// Under automation, message boxes are not shown: each is written to standard
// output as a line "message TEXT", and file dialogs answer as cancelled.
#pragma once
#include <QObject>
#include <QSocketNotifier>
#include <string>

namespace platform {
class QtDialogs;
}

namespace app {

class Form;
class MainWindow;

class Automation : public QObject {
 public:
  Automation(Form& form, MainWindow& window, platform::QtDialogs& dialogs);

 private:
  void readCommands();
  std::string execute(const std::string& line);
  std::string dump();

  Form& form_;
  MainWindow& window_;
  platform::QtDialogs& dialogs_;
  QSocketNotifier notifier_;
  std::string pending_;
};

}  // namespace app
