#include "app/qt/main_window.h"

#include "app/core/bindings.h"
#include "app/core/layout.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSessionManager>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <functional>

#include "platform/qt/qt_services.h"
#include "platform/qt/xkb_keys.h"
#include "recording/trigger_entry.h"

namespace app {

using platform::Control;
using platform::ControlKind;

// ---------------------------------------------------------------- chart

ChartWidget::ChartWidget(QImage* imageUp, QWidget* parent) : QWidget(parent), imageUp_(imageUp) {
  setAttribute(Qt::WA_NoSystemBackground);
}

void ChartWidget::paintEvent(QPaintEvent*) {
  ++paints_;
  if (maskStale_) {
    // White pixels of the overlay are transparent.
    masked_ = imageUp_->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb white = qRgb(255, 255, 255);
    for (int y = 0; y < masked_.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(masked_.scanLine(y));
      for (int x = 0; x < masked_.width(); ++x) {
        if ((row[x] | 0xFF000000u) == white) row[x] = 0;
      }
    }
    maskStale_ = false;
  }
  QPainter p(this);
  p.drawImage(0, 0, masked_);
}

LiveLayer::LiveLayer(QImage* live, QWidget* parent) : QWidget(parent), live_(live) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void LiveLayer::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const QRect r = e->rect();
  p.drawImage(r.topLeft(), *live_, r);
}

// ---------------------------------------------------------------- fonts

void SpeakDefaultLanguage(platform::QtDialogs& dialogs) {
  dialogs.setChineseInterface([] { return true; });
}

void CreateForm(Form& form, platform::QtDialogs& dialogs) {
  dialogs.setChineseInterface([&form] { return form.uiLanguage() == Chinese; });
  form.FormCreate();
}

void RegisterFontSubstitutes() {
  QFont::insertSubstitutions("微軟正黑體", {"Noto Sans CJK TC", "Noto Sans TC", "Noto Sans CJK JP"});
  QFont::insertSubstitutions("Calibri", {"Carlito", "Liberation Sans"});
  QFont::insertSubstitutions("Cambria", {"Caladea", "Liberation Serif"});
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans"});
}

namespace {

QColor toQColor(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QFont fontFor(const Control& c, const QFont& inherited) {
  QFont f = inherited;
  if (!c.font.family.empty()) f.setFamily(QString::fromStdString(c.font.family));
  if (c.font.px > 0) f.setPixelSize(c.font.px);
  f.setBold(c.font.bold);
  return f;
}

// Key codes of the original's key-down events, from Qt's key: for platforms
// without XKB keycodes.
int virtualKeyOf(const QKeyEvent* e) {
  const int k = e->key();
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return (keypad ? 96 : 48) + (k - Qt::Key_0);
  if (k == Qt::Key_Period) return keypad ? 110 : 190;
  if (k == Qt::Key_Backspace) return 8;
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 65 + (k - Qt::Key_A);
  switch (k) {
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Space: return 32;
    case Qt::Key_Delete: return 46;
    default: return 0;
  }
}

// The native scan codes of X11 and Wayland are XKB keycodes. The offscreen
// platform has no keyboard of its own: the keys the automation and the tests
// send there carry XKB keycodes as well.
bool NativeCodesAreXkb() {
  const QString p = QGuiApplication::platformName();
  return p == "xcb" || p.startsWith("wayland") || p == "offscreen";
}

// The trigger entry takes its keys by their place on the keyboard, whatever
// Shift or the layout make them type.
int entryKeyOf(const QKeyEvent* e) {
  static const bool xkb = NativeCodesAreXkb();
  if (xkb && e->nativeScanCode() != 0) return platform::EntryKeyForXkbKeycode(e->nativeScanCode());
  return virtualKeyOf(e);
}

}  // namespace

// ---------------------------------------------------------------- window

MainWindow::MainWindow(Form& form, QImage* imageUp, QImage* live, TrackedCanvas* imageUpCanvas,
                       TrackedCanvas* liveCanvas)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      form_(form),
      imageUp_(imageUp),
      live_(live),
      imageUpCanvas_(imageUpCanvas),
      liveCanvas_(liveCanvas) {
  QFont base("MS Sans Serif");
  base.setPixelSize(11);
  setFont(base);
  setWindowIcon(QIcon(":/qor/icon.png"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, toQColor(platform::colour::ButtonFace));
  setPalette(pal);
  setAutoFillBackground(true);
  // The form sizes the labels, and keeps the cursor's label inside the
  // chart, with the size their text takes here: measured on a label that is
  // never shown, in the label's font.
  labelProbe_ = new QLabel(this);
  labelProbe_->setTextFormat(Qt::PlainText);
  labelProbe_->hide();
  form_.setTextMeasure([this](const Control& c, const std::string& caption) {
    labelProbe_->setFont(widget(c.name)->font());
    labelProbe_->setText(QString::fromStdString(caption));
    labelProbe_->adjustSize();
    return std::make_pair(labelProbe_->width(), labelProbe_->height());
  });
  build();
  connectHandlers();
  sync();
  // Logging off or shutting down: no question that would hold it up.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    sessionEnding_ = true;
    run([&] { form_.EndSession(); });
  });
}

MainWindow::~MainWindow() { form_.setTextMeasure(nullptr); }

QWidget* MainWindow::widget(const std::string& name) const {
  auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second.data();
}

void MainWindow::build() {
  bound_.reserve(form_.controls().all().size());
  for (const Control& c : form_.controls().all()) {
    QWidget* parent = c.parent.empty() ? this : widget(c.parent);
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::Label: {
        // Labels paint their own background in their parent's colour, as the
        // original's do (the cursor's label stands readable over the chart).
        auto* l = new QLabel(parent);
        l->setTextFormat(Qt::PlainText);
        l->setAutoFillBackground(true);
        w = l;
        break;
      }
      case ControlKind::Button: w = new QPushButton(parent); break;
      case ControlKind::Edit: w = new QLineEdit(parent); break;
      case ControlKind::ComboBox: {
        auto* cb = new QComboBox(parent);
        const ControlBinding* b = BindingFor(c.name);
        const bool editable = b && b->editable;
        cb->setEditable(editable);
        if (editable) cb->setInsertPolicy(QComboBox::NoInsert);
        w = cb;
        break;
      }
      case ControlKind::CheckBox: w = new QCheckBox(parent); break;
      case ControlKind::Panel: {
        auto* f = new QFrame(parent);
        f->setAutoFillBackground(true);
        w = f;
        break;
      }
      case ControlKind::GroupBox: w = new QGroupBox(parent); break;
      case ControlKind::Memo: {
        // The memo's lines live in the form; the widget stays empty.
        auto* m = new QPlainTextEdit(parent);
        m->setReadOnly(true);
        w = m;
        break;
      }
      case ControlKind::Image:
        if (c.name == "ImageUp") {
          chart_ = new ChartWidget(imageUp_, parent);
          w = chart_;
        } else {
          auto* l = new QLabel(parent);
          l->setPixmap(QPixmap(":/qor/imgbase.png"));
          l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
          w = l;
        }
        break;
      case ControlKind::TabSet: {
        tabs_ = new QTabBar(parent);
        tabs_->setExpanding(false);
        tabs_->setDrawBase(false);
        w = tabs_;
        break;
      }
      case ControlKind::ListBox: w = new QComboBox(parent); break;
    }
    w->setObjectName(QString::fromStdString(c.name));
    widgets_[c.name] = w;
    bound_.push_back(Bound{&c, w, Control{}});
    applyControl(bound_.back(), true);
  }
  // The start page lies over the chart, and the cursor over the chart.
  widget("Panel2")->raise();
  for (const char* top : {"CursorPanel", "LabelShow"}) widget(top)->raise();
  // What is drawn onto the window itself lies under every control but over
  // the chart's pictures: right above the chart in the stacking order.
  liveLayer_ = new LiveLayer(live_, this);
  liveLayer_->setGeometry(rect());
  const QObjectList& kids = chart_->parentWidget()->children();
  QWidget* above = nullptr;
  for (qsizetype i = kids.indexOf(chart_) + 1; i < kids.size() && !above; ++i) {
    auto* w = qobject_cast<QWidget*>(kids[i]);
    if (w && w != liveLayer_) above = w;
  }
  if (chart_->parentWidget() == this && above)
    liveLayer_->stackUnder(above);
  else
    liveLayer_->raise();
  // The Tab move after Start leads from the start button to the file name box.
  QWidget::setTabOrder(widget("Button4"), widget("Edit1"));
}

void MainWindow::applyControl(Bound& b, bool force) {
  const Control& c = *b.control;
  if (!force && SameShownState(c, b.applied)) return;
  Control& last = b.applied;
  QWidget* w = b.widget;
  const bool geometryChanged = force || c.left != last.left || c.top != last.top || c.width != last.width ||
                               c.height != last.height || c.caption != last.caption;
  if (force || c.font.family != last.font.family || c.font.px != last.font.px || c.font.bold != last.font.bold ||
      c.font.colour != last.font.colour || c.colour != last.colour) {
    QWidget* parent = w->parentWidget();
    w->setFont(fontFor(c, parent ? parent->font() : font()));
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, toQColor(c.font.colour));
    pal.setColor(QPalette::ButtonText, toQColor(c.font.colour));
    pal.setColor(QPalette::Text, toQColor(c.font.colour));
    if (c.kind == ControlKind::Panel) pal.setColor(QPalette::Window, toQColor(c.colour));
    if (c.kind == ControlKind::Button) pal.setColor(QPalette::Button, toQColor(c.colour));
    w->setPalette(pal);
  }
  if (force || c.caption != last.caption || c.items != last.items || c.itemIndex != last.itemIndex ||
      c.checked != last.checked || c.readOnly != last.readOnly || c.maxLength != last.maxLength) {
    const QString text = QString::fromStdString(c.caption);
    switch (c.kind) {
      case ControlKind::Label: static_cast<QLabel*>(w)->setText(text); break;
      case ControlKind::Button: static_cast<QPushButton*>(w)->setText(text); break;
      case ControlKind::CheckBox:
        static_cast<QCheckBox*>(w)->setText(text);
        static_cast<QCheckBox*>(w)->setChecked(c.checked);
        break;
      case ControlKind::GroupBox: static_cast<QGroupBox*>(w)->setTitle(text); break;
      case ControlKind::Edit: {
        auto* e = static_cast<QLineEdit*>(w);
        if (e->text() != text) e->setText(text);
        e->setReadOnly(c.readOnly);
        e->setMaxLength(c.maxLength > 0 ? c.maxLength : 32767);
        break;
      }
      case ControlKind::ListBox:
      case ControlKind::ComboBox: {
        auto* cb = static_cast<QComboBox*>(w);
        if (force || c.items != last.items) {
          cb->clear();
          for (const auto& item : c.items) cb->addItem(QString::fromStdString(item));
        }
        cb->setCurrentIndex(c.itemIndex);
        if (cb->isEditable() && cb->currentText() != text) cb->setEditText(text);
        break;
      }
      case ControlKind::TabSet: {
        if (force || c.items != last.items) {
          while (tabs_->count()) tabs_->removeTab(0);
          for (const auto& item : c.items) tabs_->addTab(QString::fromStdString(item));
        }
        tabs_->setCurrentIndex(c.itemIndex);
        break;
      }
      default: break;
    }
  }
  if (geometryChanged) {
    int width = c.width, height = c.height;
    int left = c.left, top = c.top;
    if (c.kind == ControlKind::Label) {
      // Labels size themselves to their text, as the original's do, clear of
      // the controls that take input.
      const Box box = form_.labelBox(c);
      left = box.left, top = box.top, width = box.width, height = box.height;
    }
    w->setGeometry(left, top, width, height);
  }
  if (force || c.enabled != last.enabled) {
    // Qt would hand the focus of a control being disabled on to the next one;
    // here the window holds it, and the next Tab moves on from this control.
    if (!c.enabled && focusWidget() == w) {
      disabledFocus_ = w;
      setFocus(Qt::OtherFocusReason);
    }
    w->setEnabled(c.enabled);
  }
  if (force || c.visible != last.visible) w->setVisible(c.visible);
  last = c;
}

QSize MainWindow::frameMargins() const {
  if (!shown_) return {0, 0};
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  return {frame.width() - client.width(), frame.height() - client.height()};
}

void MainWindow::applyWindow(bool force) {
  const WindowState& s = form_.window();
  if (force || s.caption != appliedWindow_.caption) setWindowTitle(QString::fromStdString(s.caption));
  // The window manager reports its frame some time after the window is shown:
  // whenever it changes, the client area is sized again.
  const QSize m = frameMargins();
  if (m != appliedMargins_) {
    appliedMargins_ = m;
    force = true;
  }
  if (force || s.width != appliedWindow_.width || s.height != appliedWindow_.height) {
    setFixedSize(std::max(1, s.width - m.width()), std::max(1, s.height - m.height()));
  }
  if (force || s.left != appliedWindow_.left || s.top != appliedWindow_.top) placeFrame(QPoint(s.left, s.top));
  appliedWindow_ = s;
}

void MainWindow::placeFrame(QPoint at) {
  placeTarget_ = at;
  placeRequest_ = at;
  placeCorrections_ = 1;
  placing_ = true;
  placeClock_.start();
  move(at);  // the frame's corner
}

void MainWindow::sync() {
  if (syncing_) return;
  syncing_ = true;
  for (Bound& b : bound_) applyControl(b, false);
  applyWindow(false);
  // Repaint the chart only where its pictures changed.
  if (form_.refreshPending) {
    // The window is repainted from its controls: the live segments go.
    form_.refreshPending = false;
    live_->fill(Qt::transparent);
    liveCanvas_->takeChanged();
    liveLayer_->update();
  }
  if (!imageUpCanvas_->takeChanged().isEmpty()) {
    chart_->overlayChanged();
    chart_->update();
  }
  const QRect live = liveCanvas_->takeChanged().intersected(liveLayer_->rect());
  if (!live.isEmpty()) liveLayer_->update(live);
  syncing_ = false;
  if (form_.window().closeRequested) {
    form_.window().closeRequested = false;
    close();
  }
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!shown_) {
    shown_ = true;
    // Outer sizes include the frame the window manager reports.
    applyWindow(true);
  }
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (liveLayer_) liveLayer_->setGeometry(rect());
}

bool MainWindow::focusNextPrevChild(bool next) {
  QWidget* from = disabledFocus_;
  disabledFocus_ = nullptr;
  if (from && focusWidget() == this) {
    // The next control in tab order from the one that was disabled, as Qt
    // picks it: one that takes the focus by Tab, shown and enabled.
    for (QWidget* w = from;;) {
      w = next ? w->nextInFocusChain() : w->previousInFocusChain();
      if (!w || w == from) break;
      if (w != this && w->window() == this && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
          !w->focusProxy() && w->isVisibleTo(this) && w->isEnabled()) {
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
      }
    }
  }
  return QWidget::focusNextPrevChild(next);
}

void MainWindow::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  if (!shown_) return;
  const QPoint at = frameGeometry().topLeft();
  if (placing_ && at == placeTarget_) {
    placing_ = false;  // also when the move is seen at once, inside the placement
    return;
  }
  if (syncing_) return;
  const QSize margins = frameMargins();
  if (margins != appliedMargins_) {
    // The window manager has put its frame round the window (or changed it):
    // the window is sized and placed again by its frame.
    syncing_ = true;
    applyWindow(false);
    syncing_ = false;
    return;
  }
  if (placing_) {
    if (placeClock_.elapsed() < kPlacementMs) {
      // The frame landed where its client area should have been (a window
      // manager that takes the corner asked for as the client area's): ask
      // once more, less the frame. Other positions on the way are the window
      // manager's steps.
      const QPoint clientOffset = geometry().topLeft() - at;
      if (placeCorrections_ > 0 && at == placeTarget_ + clientOffset) {
        --placeCorrections_;
        placeRequest_ -= clientOffset;
        move(placeRequest_);
      }
      return;
    }
    placing_ = false;  // the window manager keeps it where it is
  }
  // Only a window manager's frame lets the user move the window; a move seen
  // before the frame is known is the window manager taking the window in.
  if (margins.isNull()) return;
  // The user moved the window: its corner is where it stays.
  form_.window().left = appliedWindow_.left = at.x();
  form_.window().top = appliedWindow_.top = at.y();
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // The form decides (an update running, lines the record file has not
  // taken); the session's end asks nothing.
  if (!sessionEnding_) {
    bool mayClose = false;
    run([&] { mayClose = form_.CloseQuery(); });
    if (!mayClose) {
      e->ignore();
      return;
    }
  }
  e->accept();
  QApplication::quit();
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
  const QString t = e->text();
  // Only keys that reach the window itself: a key a control leaves unhandled
  // comes up here as well (the start button and the memos echo their own).
  QWidget* focus = QApplication::focusWidget();
  if (!t.isEmpty() && (focus == nullptr || focus == this)) {
    run([&] { PressKey(form_, t.at(0).unicode()); });
  }
  QWidget::keyPressEvent(e);
}

const ControlBinding* MainWindow::bindingOf(QObject* watched) const {
  auto it = bindings_.find(watched);
  return it == bindings_.end() ? nullptr : it->second;
}

std::string MainWindow::controlNameOf(const QWidget* w) const {
  // A part of a control (a combo box's edit part) counts as the control.
  for (; w && w != this; w = w->parentWidget()) {
    const std::string name = w->objectName().toStdString();
    if (auto it = widgets_.find(name); it != widgets_.end() && it->second == w) return name;
  }
  return {};
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const ControlBinding* b = bindingOf(watched);
  if (!b) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* ke = static_cast<QKeyEvent*>(event);
      if (b->keyPress) {
        const QString t = ke->text();
        if (!t.isEmpty()) run([&] { PressKey(form_, t.at(0).unicode()); });
      } else if (b->entryKeys) {
        run([&] { EntryKeyDown(form_, entryKeyOf(ke)); });
        // After every key the caret stands at the end of the text.
        auto* box = static_cast<QLineEdit*>(watched);
        box->setCursorPosition(static_cast<int>(box->text().size()));
        // The box is read-only; its text comes only from the handler.
        if (ke->key() != Qt::Key_Tab && ke->key() != Qt::Key_Backtab) return true;
      }
      break;
    }
    case QEvent::MouseButtonPress:
      // A click is the left button's.
      if (b->entryKeys && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        run([&] { EntryClick(form_); });
      }
      break;
    case QEvent::MouseButtonDblClick: {
      bool handled = false;
      run([&] { handled = DoubleClick(form_, *b); });
      if (handled) return true;
      break;
    }
    case QEvent::FocusOut: {
      // Qt names the new focus widget before it tells the old one. A combo's
      // own list opening is no exit.
      const QWidget* now = QApplication::focusWidget();
      const std::string to = now && now->window() == this && !QApplication::activePopupWidget() ? controlNameOf(now)
                                                                                                 : std::string();
      if (IsExit(b->control, to)) run([&] { LeaveControl(form_, *b); });
      break;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::connectHandlers() {
  for (const Control& c : form_.controls().all()) {
    const ControlBinding* b = BindingFor(c.name);
    if (!b) continue;
    QWidget* w = widget(c.name);
    if (b->click) {
      connect(static_cast<QPushButton*>(w), &QPushButton::clicked, this, [this, b] { run([&] { Click(form_, *b); }); });
    }
    if (b->toggled) {
      connect(static_cast<QCheckBox*>(w), &QCheckBox::clicked, this,
              [this, b](bool on) { run([&] { Toggle(form_, *b, on); }); });
    }
    if (b->takesText) {
      // Texts typed by the user go into the form's controls.
      connect(static_cast<QLineEdit*>(w), &QLineEdit::textEdited, this,
              [this, b](const QString& t) { TypeText(form_, *b, t.toStdString()); });
    }
    if (b->picked) {
      auto* cb = static_cast<QComboBox*>(w);
      connect(cb, &QComboBox::activated, this, [this, b](int index) {
        if (!syncing_) run([&] { PickItem(form_, *b, index); });
      });
      if (cb->isEditable()) {
        connect(cb->lineEdit(), &QLineEdit::textEdited, this, [this, b](const QString& t) {
          if (!syncing_) run([&] {
            ComboTyped(form_, *b, t.toStdString());
            ComboPicked(form_, *b);
          });
        });
      }
    }
    // The combo box itself has the focus (its edit part passes it on), so its
    // focus-out is seen there.
    if (b->exit || b->keyPress || b->entryKeys || b->doubleClick) {
      bindings_[w] = b;
      w->installEventFilter(this);
    }
  }

  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (syncing_ || index == form_["TabbedNotebook1"].itemIndex) return;
    run([&] { form_.TabbedNotebook1Change(index); });
  });

  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != this) disabledFocus_ = nullptr;
  });
}

}  // namespace app
