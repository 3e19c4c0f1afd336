// The record file's save dialog, opened for real (offscreen) and looked at
// while it is up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <algorithm>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include "app/core/automation_channel.h"
#include "platform/qt/qt_services.h"

namespace {

TEST(QtDialogsTest, QtsOwnWordsFollowTheInterfaceLanguage) {
  platform::QtDialogs dialogs;
  bool chinese = true;
  // The callback reads the local variable by reference, so changing it later switches the language
  // of the next dialog without another call to the setter.
  dialogs.setChineseInterface([&] { return chinese; });
  platform::SaveFileOptions options;
  options.title = "Save File";
  QString acceptText;
  auto look = [&] {
    // saveFile() blocks until its dialog closes, so the look inside is queued beforehand and runs
    // from the dialog's own event loop.
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dlg) return;
      auto* box = dlg->findChild<QDialogButtonBox*>();
      acceptText = box && box->button(QDialogButtonBox::Save) ? box->button(QDialogButtonBox::Save)->text() : QString();
      // Rejecting closes the dialog, which lets saveFile() return without a value.
      dlg->reject();
    });
    // Otherwise the text of an earlier look could pass for this one's if the dialog were not
    // found.
    acceptText.clear();
    EXPECT_FALSE(dialogs.saveFile(options).has_value());
    return acceptText;
  };
  const QString zh = look();
  // Qt's Traditional Chinese words (from the installed translations), not its English ones.
  EXPECT_FALSE(zh.isEmpty());
  // One character from the CJK ideograph block is enough, since the label may also hold a Latin
  // shortcut letter.
  EXPECT_TRUE(std::any_of(zh.begin(), zh.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }))
      << zh.toStdString();
  chinese = false;
  // Qt marks a button's shortcut letter with '&', which is not part of the word.
  EXPECT_EQ(look().remove('&'), QStringLiteral("Save"));
}

TEST(QtDialogsTest, SaveDialogHasNoPlacesBarNorTypeRowAndKeepsItsOptions) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  platform::QtDialogs dialogs;
  platform::SaveFileOptions options;
  options.title = "Save File";
  options.defaultExtension = "TXT";

  // Shows that the queued checks ran at all; if the dialog were not found they would be skipped
  // without a failure.
  bool shown = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    shown = true;
    EXPECT_TRUE(dlg->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(dlg->sidebarUrls().isEmpty());
    // These are the object names Qt gives the parts of its own, non-native file dialog, so the
    // lookup depends on the native one being off.
    for (const char* name : {"sidebar", "fileTypeCombo", "fileTypeLabel"}) {
      auto* w = dlg->findChild<QWidget*>(QLatin1String(name));
      ASSERT_NE(w, nullptr) << name;
      EXPECT_FALSE(w->isVisible()) << name;
    }
    // Still shown: the folder view and the name box.
    auto* names = dlg->findChild<QWidget*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(names, nullptr);
    EXPECT_TRUE(names->isVisible());
    EXPECT_FALSE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(dlg->filter() & QDir::Hidden);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Save File"));
    // A name typed without an extension gets the default one.
    dlg->selectFile(dir.filePath(QStringLiteral("run")));
    // accept() is protected in QFileDialog but public in QDialog. The cast only makes the call
    // compile; being virtual, it still runs QFileDialog's version, which accepts the typed name.
    static_cast<QDialog*>(dlg)->accept();
  });
  const auto chosen = dialogs.saveFile(options);
  EXPECT_TRUE(shown);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, dir.filePath(QStringLiteral("run.TXT")).toStdString());

  // Without overwrite prompt and hidden files, cancelled.
  options.confirmOverwrite = false;
  // The other options carry over from the first dialog; only these two differ.
  options.showHidden = false;
  shown = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    shown = true;
    EXPECT_TRUE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_FALSE(dlg->filter() & QDir::Hidden);
    dlg->reject();
  });
  EXPECT_EQ(dialogs.saveFile(options), std::nullopt);
  EXPECT_TRUE(shown);
}

TEST(QtDialogsTest, AutomatedSaveIsCancelledWithoutADialog) {
  platform::QtDialogs qtDialogs;
  app::AutomatedDialogs dialogs(qtDialogs);
  dialogs.setAutomated(true);
  bool shown = false;
  // Should a dialog come up after all, close it so the test ends and fails.
  QTimer::singleShot(0, [&] {
    if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      shown = true;
      dlg->reject();
    }
  });
  EXPECT_EQ(dialogs.saveFile({}), std::nullopt);
  // With no dialog there was no event loop to run the queued check. It runs here, while the
  // variable it refers to still exists.
  QApplication::processEvents();
  EXPECT_FALSE(shown);
}

}  // namespace
