// The automation channel of the Qt window (see app/core/automation_channel.h):
// commands read from standard input as they come, carried out through the
// real widgets' events.
#pragma once
#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>

#include "app/core/automation_channel.h"

class QWidget;

namespace app {

class Form;
class MainWindow;

class Automation : public QObject {
 public:
  Automation(Form& form, MainWindow& window, AutomatedDialogs& dialogs);
  ~Automation() override;

 private:
  void readCommands();

  std::unique_ptr<AutomationShell> shell_;
  AutomationChannel channel_;
  QSocketNotifier notifier_;
  LineSplitter lines_;
};

}  // namespace app
