// SPDX-License-Identifier: MIT
#pragma once

#include <QLineEdit>
#include <QPushButton>

// A single-line entry field that selects its whole text when it gets the
// focus other than by a mouse click (Tab, start-up, a request of the program),
// so that typing replaces it. A letter typed with Alt held is a command or
// nothing: it never goes into the text. Pasted text goes in as one change
// that no undo history records: the toolkit's own paste records a step per
// character, which for a paste of megabytes takes minutes and gigabytes. A
// text of more than kShownWhole characters is kept whole but only its start
// is shown: the toolkit lays out the whole text on every change.
class TEdit : public QLineEdit {
  Q_OBJECT
 public:
  TEdit(const QString& text, QWidget* parent);

  // Puts `pasted` in place of the selection, or at the cursor, as far as the
  // length limit allows; the cursor goes behind it.
  void Paste(const QString& pasted);

  static constexpr qsizetype kShownWhole = 256 * 1024;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool ShowsStartOnly() const { return echoMode() == QLineEdit::NoEcho; }
  void FitDisplay(qsizetype length);
};

// A push button with the Default flag of a plain window: the flag only draws
// the default-button border; the window routes Enter itself.
class TButton : public QPushButton {
  Q_OBJECT
 public:
  TButton(const QString& caption, QWidget* parent);
  bool Default() const { return isDefault(); }
  void SetDefault(bool on) { setDefault(on); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
