// SPDX-License-Identifier: MIT
// Adds, once a process, an accessibility factory for TEdit (see below).
#pragma once

#include <QLineEdit>
#include <QPushButton>

// A single-line entry field that selects its whole text when it gets the
// focus other than by a mouse click (Tab, start-up, a request of the program),
// so that typing replaces it. A letter typed with Alt held is a command or
// nothing: it never goes into the text. Pasted text goes in as one change
// that no undo history records: the toolkit's own paste records a step per
// character, which for a paste of megabytes takes minutes and gigabytes.
//
// A text of more than kShownWhole characters is kept whole but only its
// start is shown (ShowsStartOnly). The toolkit lays out the whole text on
// every change (measured: 1.1 s a change at 300 K characters, 49 s and
// 1.2 GB at 20 M), except in its no-echo mode, so the field is in that mode
// while it shows only the start. That mode turns off more than the layout:
// - copy and cut: this class copies and cuts the selection itself (keys and
//   menu); the toolkit's cut would delete the selection and copy nothing;
// - what screen readers are told: Qt calls the field a password field and
//   tells none of its text; while the start alone is shown, a factory of
//   this class's own makes it an editable text whose text is that start;
// - the input method hints (hidden, sensitive text): set back;
// - undo and redo: the toolkit's would clear the field, so they do nothing;
// - moving the cursor by characters or words and placing it with the mouse:
//   Home, End, their Shift forms and select-all still work;
// - offering a mouse selection as the X11 primary selection.
class TEdit : public QLineEdit {
  Q_OBJECT
 public:
  TEdit(const QString& text, QWidget* parent);

  // Puts `pasted` in place of the selection, or at the cursor, as far as the
  // length limit allows; the cursor goes behind it.
  void Paste(const QString& pasted);

  // Whether the text is longer than kShownWhole, so that only its start is
  // shown.
  bool ShowsStartOnly() const { return startOnly_; }
  // What is shown of the text while only its start is: its first characters,
  // control characters as spaces, and an ellipsis.
  QString ShownStart() const;

  static constexpr qsizetype kShownWhole = 256 * 1024;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FitDisplay(qsizetype length);
  void RenewAccessible();
  bool KeyOfStartOnly(const QKeyEvent* event);
  void CopySelection() const;
  void CutSelection();

  bool startOnly_ = false;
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
