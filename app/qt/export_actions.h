// The chart's export actions on the main page: "Save run as CSV…" (Ctrl+S)
// and "Save chart as PNG…" (Ctrl+Shift+S), in a context menu on the chart and
// as keyboard shortcuts, in the interface language.
#pragma once
#include <QImage>
#include <QObject>
#include <string>

class QAction;
class QMenu;

namespace app {

class Form;
class MainWindow;

class ExportActions : public QObject {
 public:
  ExportActions(Form& form, MainWindow& window);

  QAction* saveCsv() const { return csv_; }
  QAction* savePng() const { return png_; }
  // Captions in the interface language (also set whenever the menu opens).
  void update();
  // The menu as it opens on a right click on the chart; it shows an action
  // disabled when it cannot act (a shortcut then does nothing).
  QMenu* menu() const { return menu_; }

  // The chart as it is on screen: grid, labels, traces, trigger line and
  // cursor, 945 × 700.
  static QImage ChartPicture(MainWindow& window);
  // Writes the picture as PNG; 0 or the errno value of the failure.
  static int WritePng(const QImage& picture, const std::string& path);

 private:
  bool onMainPage() const;

  Form& form_;
  MainWindow& window_;
  QAction* csv_;
  QAction* png_;
  QMenu* menu_;
};

}  // namespace app
