// SPDX-License-Identifier: MIT
#pragma once

#include <QLineEdit>
#include <QPushButton>

// A single-line entry field that selects its whole text when it gets the
// focus other than by a mouse click (Tab, start-up, a request of the program),
// so that typing replaces it. A letter typed with Alt held is a command or
// nothing: it never goes into the text.
class TEdit : public QLineEdit {
  Q_OBJECT
 public:
  TEdit(const QString& text, QWidget* parent);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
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
