/*
 * Offers the run as CSV and the chart as PNG through two actions shared by the window's shortcuts
 * and the chart's context menu. A triggered action tests its conditions, then calls the form's
 * handler inside the window's run(). For the PNG the form gets a callback that writes a picture
 * captured beforehand.
 */
#include "app/qt/export_actions.h"

#include <QAction>
#include <QBuffer>
#include <QMenu>
#include <QPixmap>
#include <cerrno>
#include <string_view>

#include "app/core/form.h"
#include "app/core/language.h"
#include "app/qt/main_window.h"
#include "platform/file_replace.h"

namespace app {

ExportActions::ExportActions(Form& form, MainWindow& window)
    : QObject(&window), form_(form), window_(window), csv_(new QAction(&window)), png_(new QAction(&window)),
      menu_(new QMenu(&window)) {
  csv_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  png_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  for (QAction* a : {csv_, png_}) {
    a->setShortcutContext(Qt::WindowShortcut);
    window.addAction(a);
    menu_->addAction(a);
  }
  // The shortcuts stay registered: each action checks when it acts whether it
  // may. Only the open menu shows the states.
  connect(csv_, &QAction::triggered, this, [this] {
    if (!onMainPage() || !form_.runExportable()) return;
    window_.run([this] { form_.SaveRunCsvClick(); });
  });
  connect(png_, &QAction::triggered, this, [this] {
    if (!onMainPage()) return;
    // The picture is taken before the dialog covers the window.
    const QImage picture = ChartPicture(window_);
    // The callback refers to the local picture, so the form must call it before its handler
    // returns.
    window_.run([&] { form_.SaveChartPngClick([&](const std::string& path) { return WritePng(picture, path); }); });
  });
  connect(menu_, &QMenu::aboutToShow, this, [this] {
    update();
    csv_->setEnabled(onMainPage() && form_.runExportable());
    png_->setEnabled(onMainPage());
  });
  connect(menu_, &QMenu::aboutToHide, this, [this] {
    // A disabled action ignores its shortcut too, so both are enabled again when the menu closes.
    csv_->setEnabled(true);
    png_->setEnabled(true);
  });

  QWidget* chart = window.chart();
  chart->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(chart, &QWidget::customContextMenuRequested, this,
          [this, chart](const QPoint& at) { menu_->popup(chart->mapToGlobal(at)); });
  update();
}

bool ExportActions::onMainPage() const { return form_["ImgBase"].visible; }

void ExportActions::update() {
  const uint8_t lang = form_.uiLanguage();
  csv_->setText(QString::fromUtf8(kSaveRunCsvText(lang)));
  png_->setText(QString::fromUtf8(kSaveChartPngText(lang)));
}

QImage ExportActions::ChartPicture(MainWindow& window) {
  const QRect area = window.chart()->geometry();
  // Grabbing the window instead of the chart widget takes in what is stacked under and over it,
  // such as the live segments.
  QImage picture = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
  // On a scaled screen the grab comes in device pixels: at a ratio of 2, 945 × 700 becomes 1890 ×
  // 1400 and is brought back here.
  if (picture.size() != area.size()) picture = picture.scaled(area.size());
  return picture;
}

int ExportActions::WritePng(const QImage& picture, const std::string& path) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Encoding to memory first means a failure here leaves the file at the path untouched; it is
  // reported as ENOMEM whatever its cause.
  if (!picture.save(&buffer, "PNG")) return ENOMEM;
  return platform::ReplaceFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace app
