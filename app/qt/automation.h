// The automation channel of the Qt window (see app/core/automation_channel.h):
// commands read from standard input as they come, carried out through the
// real widgets' events.
#pragma once
#include <QObject>
#include <QSocketNotifier>
#include <string>

#include "app/core/automation_channel.h"

class QWidget;

namespace app {

class Form;
class MainWindow;

class Automation : public QObject, public AutomationShell {
 public:
  Automation(Form& form, MainWindow& window, AutomatedDialogs& dialogs);

  ShellView view() override;
  void close() override;
  bool grab(const std::string& path) override;
  void sendKey(const AutomationKey& key, bool release) override;
  void releaseLater(const AutomationKey& key) override;
  bool hasControl(const std::string& name) override;
  void sync() override;
  bool isButton(const std::string& name) override;
  void queueClick(const std::string& name) override;
  void focus(const std::string& name) override;
  bool clickable(const std::string& name) override;
  void click(const std::string& name) override;
  void doubleClick(const std::string& name) override;
  bool select(const std::string& name, int index) override;

 private:
  void readCommands();
  QWidget* widget(const std::string& name) const;

  MainWindow& window_;
  AutomationChannel channel_;
  QSocketNotifier notifier_;
  LineSplitter lines_;
};

}  // namespace app
