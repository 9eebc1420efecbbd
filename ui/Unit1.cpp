// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QScreen>
#include <utility>

#include "Dispatch.h"
#include "ErrorBox.h"
#include "SocketComponents.h"
#include "TrafficLogAccessible.h"

namespace {

// VL Gothic draws U+005C as a backslash and covers Japanese text. The Japanese
// fonts after it draw U+005C as a yen sign; they only serve characters that
// VL Gothic lacks, never the backslash.
const QStringList kWindowFonts = {QStringLiteral("VL PGothic"), QStringLiteral("ＭＳ Ｐゴシック"),
                                  QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic")};
const QStringList kLogFonts = {QStringLiteral("VL Gothic"), QStringLiteral("ＭＳ ゴシック"),
                               QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic")};

QFont MakeFont(const QStringList& families, QFont::StyleHint hint) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(hint);
  font.setPixelSize(12);
  font.setFixedPitch(hint == QFont::TypeWriter);
  return font;
}

// Gives a control its place and size, as a plain window's children have.
template <class W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  vx::InstallErrorBox();
  TrafficLogAccessible::Install();
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Vemtorix"));
  UseButtonFace();
  setAutoFillBackground(true);
  CreateTopBar();
  Memo = Place(new TrafficLog(this), 0, 30, 492, 250);
  CreateBottomBar();
  CreateSockets();
  Announcer = new LogAnnouncer(this);
  ApplyFonts();
  DescribeControls();
  ConnectHandlers();
  resize(492, 300);
  EditServer->setFocus(Qt::OtherFocusReason);
  vx::Dispatch([this] { FormCreate(); });
}

// The components close whatever is open, without events, before the
// controls their handlers use go away.
TForm1::~TForm1() {
  delete ClientSocket;
  delete ServerSocket;
}

// The window and its bars have the button-face colour of the desktop's
// palette; every other colour follows that palette as it is.
void TForm1::UseButtonFace() {
  const QColor face = QApplication::palette(this).color(QPalette::Button);
  if (testAttribute(Qt::WA_SetPalette) && palette().color(QPalette::Window) == face) return;
  QPalette own;
  own.setColor(QPalette::Window, face);
  setPalette(own);
}

// The desktop changed its palette (a switch to a dark theme, say).
void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) UseButtonFace();
}

void TForm1::CreateTopBar() {
  PanelTop = Place(new QWidget(this), 0, 0, 492, 30);
  LabelServer = Place(new QLabel(QStringLiteral("&Server"), PanelTop), 4, 10, 33, 12);
  EditServer = Place(new TEdit(QStringLiteral("127.0.0.1"), PanelTop), 40, 5, 140, 20);
  EditPort = Place(new TEdit(QStringLiteral("1234"), PanelTop), 180, 5, 40, 20);
  // Five digits and the cursor fit when the text starts right inside the
  // one-pixel frame.
  EditPort->setTextMargins(-2, 0, -3, 0);
  ButtonConnect = Place(new TButton(QStringLiteral("&Connect"), PanelTop), 225, 5, 75, 20);
  ButtonConnect->SetDefault(true);
  CheckMode = Place(new QCheckBox(QStringLiteral("Ser&ver"), PanelTop), 310, 10, 55, 12);
  RadioText = Place(new QRadioButton(QStringLiteral("T"), PanelTop), 365, 10, 30, 12);
  RadioBin = Place(new QRadioButton(QStringLiteral("B"), PanelTop), 395, 10, 30, 12);
  RadioNormal = Place(new QRadioButton(QStringLiteral("N"), PanelTop), 425, 10, 30, 12);
  RadioNormal->setChecked(true);
  ButtonClear = Place(new TButton(QStringLiteral("CL"), PanelTop), 455, 5, 30, 20);
}

void TForm1::CreateBottomBar() {
  PanelBottom = Place(new QWidget(this), 0, 280, 492, 20);
  EditNo = Place(new TEdit(QStringLiteral("0"), PanelBottom), 0, 0, 25, 20);
  EditNo->setMaxLength(2);
  Edit = Place(new TEdit(QString(), PanelBottom), 25, 0, 415, 20);
  ButtonSend = Place(new TButton(QStringLiteral("Sen&d"), PanelBottom), 440, 0, 50, 20);
  ButtonSend->SetDefault(true);
  ButtonSend->setEnabled(false);
}

void TForm1::ApplyFonts() {
  setFont(MakeFont(kWindowFonts, QFont::SansSerif));
  Memo->setFont(MakeFont(kLogFonts, QFont::TypeWriter));
  LabelServer->adjustSize();
}

// What a screen reader says of each control. The label names the host field,
// and its Alt+S moves the focus there. Orca reads a field by its label rather
// than by its own name, so the label is heard as what to type there.
void TForm1::DescribeControls() {
  LabelServer->setBuddy(EditServer);
  LabelServer->setAccessibleName(QStringLiteral("Host"));
  const std::pair<QWidget*, const char*> names[] = {
      {EditServer, "Host"},   {EditPort, "Port"},         {EditNo, "Connection number"},
      {Edit, "Line to send"}, {CheckMode, "Server mode"}, {Memo, "Traffic log"}};
  for (const auto& [control, name] : names) control->setAccessibleName(QString::fromLatin1(name));
  const std::pair<QWidget*, const char*> hints[] = {
      {RadioText, "Show received data as text"},
      {RadioBin, "Show received data as hex escapes for every byte"},
      {RadioNormal, "Show received data as text with escapes"},
      {ButtonClear, "Clear the log"}};
  for (const auto& [control, hint] : hints) {
    control->setAccessibleDescription(QString::fromLatin1(hint));
    control->setToolTip(QString::fromLatin1(hint));
  }
}

void TForm1::ConnectHandlers() {
  const auto bind = [this](QPushButton* button, void (TForm1::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { vx::Dispatch([this, handler] { (this->*handler)(); }); });
  };
  bind(ButtonConnect, &TForm1::ButtonConnectClick);
  bind(ButtonClear, &TForm1::ButtonClearClick);
  bind(ButtonSend, &TForm1::ButtonSendClick);
  for (QWidget* control : TabSequence()) control->installEventFilter(this);
  for (QWidget* radio : {RadioText, RadioBin, RadioNormal}) radio->installEventFilter(this);
}

codec::DisplayMode TForm1::DisplayMode() const {
  if (RadioText->isChecked()) return codec::DisplayMode::Text;
  if (RadioBin->isChecked()) return codec::DisplayMode::Bin;
  return codec::DisplayMode::Normal;
}

void TForm1::SetConnectState(const QString& caption, bool isDefault) {
  ButtonConnect->setText(caption);
  ButtonConnect->SetDefault(isDefault);
}

void TForm1::FocusSendLine() {
  Edit->setFocus(Qt::OtherFocusReason);
  Edit->selectAll();
}

void TForm1::FormCreate() {
  ButtonClearClick();
}

void TForm1::ButtonClearClick() {
  Memo->ClearLines();
  AppendLine(QStringLiteral("Kedo software  Vemtorix ver.0.03"));
  AppendLine(QString());
}

// Keeps the bottom row fitted: Send ends at the right edge and the send line
// ends where Send begins.
void TForm1::FormResize() {
  const int width = PanelBottom->width();
  ButtonSend->move(width - 50, 0);
  Edit->resize(qMax(width - 75, 0), Edit->height());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width();
  const int h = height();
  PanelTop->setGeometry(0, 0, w, 30);
  PanelBottom->setGeometry(0, qMax(h - 20, 0), w, 20);
  Memo->setGeometry(0, 30, w, qMax(h - 50, 0));
  vx::Dispatch([this] { FormResize(); });
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  CentreOnPrimaryScreen();
}

void TForm1::CentreOnPrimaryScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect frame = frameGeometry();
  const QSize area = screen->size();
  move(qMax((area.width() - frame.width()) / 2, 0), qMax((area.height() - frame.height()) / 2, 0));
}

QList<QWidget*> TForm1::TabSequence() const {
  QWidget* radio = RadioNormal;
  if (RadioText->isChecked()) radio = RadioText;
  if (RadioBin->isChecked()) radio = RadioBin;
  return {EditServer,  EditPort, ButtonConnect, CheckMode, radio,
          ButtonClear, Memo,     EditNo,        Edit,      ButtonSend};
}

// Tab and Shift+Tab walk the window's own sequence: only the checked radio
// button is a stop, and disabled controls are passed over.
bool TForm1::focusNextPrevChild(bool next) {
  const QList<QWidget*> sequence = TabSequence();
  const auto count = sequence.size();
  qsizetype at = sequence.indexOf(QApplication::focusWidget());
  if (at < 0) at = next ? count - 1 : 0;
  for (qsizetype step = 1; step <= count; ++step) {
    QWidget* candidate = sequence[(at + (next ? step : count - step)) % count];
    if (candidate->isEnabled() && candidate->isVisible()) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
}

// Keys and focus changes also tell the announcer that Orca is busy with
// what the user does.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::FocusIn)
    Announcer->NoteUserActivity();
  if (TakeAcceleratorOverride(event)) return true;
  if (event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(event))) return true;
  return QWidget::eventFilter(watched, event);
}

bool TForm1::event(QEvent* event) {
  return TakeAcceleratorOverride(event) || QWidget::event(event);
}

// The window's accelerators are keys of its own, delivered to it as key
// presses, never as the toolkit's shortcuts (see HandleAccelerator).
bool TForm1::TakeAcceleratorOverride(QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride) return false;
  if (!AcceleratorOwner(static_cast<QKeyEvent*>(event))) return false;
  event->accept();
  return true;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  if (!HandleKey(event)) QWidget::keyPressEvent(event);
}

// The control whose caption marks the key's letter, when the key is Alt with
// that letter (of either case) and nothing else held; otherwise none.
QWidget* TForm1::AcceleratorOwner(const QKeyEvent* event) const {
  const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
  if (held != Qt::AltModifier) return nullptr;
  const QKeySequence key(QKeyCombination(held, Qt::Key(event->key())));
  const std::pair<QWidget*, QString> marked[] = {{ButtonConnect, ButtonConnect->text()},
                                                 {CheckMode, CheckMode->text()},
                                                 {ButtonSend, ButtonSend->text()},
                                                 {LabelServer, LabelServer->text()}};
  for (const auto& [control, caption] : marked) {
    if (QKeySequence::mnemonic(caption) == key) return control;
  }
  return nullptr;
}

// An accelerator acts inside the delivery of its key, as a click of its
// control does, so that it acts before any key typed behind it: the
// toolkit's own mnemonics click through an animation that lands about 100 ms
// later, after those keys. Returns whether the key was an accelerator.
bool TForm1::HandleAccelerator(QKeyEvent* event) {
  QWidget* owner = AcceleratorOwner(event);
  if (!owner) return false;
  if (owner == LabelServer) {
    EditServer->setFocus(Qt::ShortcutFocusReason);
    EditServer->selectAll();
  } else if (owner == CheckMode) {
    CheckMode->setFocus(Qt::ShortcutFocusReason);
    CheckMode->click();
  } else {
    static_cast<QAbstractButton*>(owner)->click();  // nothing while the button is disabled
  }
  return true;
}

// The Enter rule of a plain window. Returns whether the key was Enter.
bool TForm1::HandleEnter(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return true;
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == Memo || Memo->isAncestorOf(focus))) return true;
  if (auto* button = qobject_cast<TButton*>(focus)) {
    button->click();
    return true;
  }
  for (TButton* button : {ButtonConnect, ButtonClear, ButtonSend}) {
    if (button->Default() && button->isEnabled()) {
      button->click();
      return true;
    }
  }
  return true;
}
