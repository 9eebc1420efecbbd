// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <string_view>

// Tells screen readers about the log lines the window calls news, whatever
// has the focus. Orca speaks a description change only for the focused
// object and drops text inserted into the log, but it speaks a notification
// that appears: so this is a hidden child of the window with the role of a
// notification, shown again with each news text as its name.
//
// A flood is summed up, never read out: after each announcement it holds
// the next one for about as long as the words take to say (at least a
// second), keeps the first lines that came meanwhile and the newest, and
// once the lines stop says how many were not read. It also waits while the
// user types or moves the focus, so that it does not cut off what Orca is
// saying for them.
class LogAnnouncer : public QWidget {
  Q_OBJECT
 public:
  explicit LogAnnouncer(QWidget* window);

  // A new news line, as the window wrote it (UTF-8).
  void Announce(std::string_view utf8);
  // The user pressed a key or moved the focus.
  void NoteUserActivity();
  // The text of the last announcement.
  QString Spoken() const { return accessibleName(); }

  // How long after a key press an announcement waits (ms).
  static constexpr int kUserHold = 1000;
  // The least time between two announcements (ms).
  static constexpr int kLeastGap = 1000;
  // Lines kept to be read while an announcement is held.
  static constexpr qsizetype kWaitingLines = 3;

  // Makes Qt show this class to screen readers as a notification.
  static void Install();

 signals:
  // Each announcement, as it is made.
  void Announced(const QString& text);

 private:
  void Speak(const QString& text);
  void Next();
  int UserHoldLeft() const;

  QTimer hold_;
  QElapsedTimer sinceUser_;
  QStringList waiting_;
  qint64 unread_ = 0;
};
