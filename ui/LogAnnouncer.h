// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "News.h"

// One announcement: a hidden child of the window with the role of a
// notification and the announcement's words as its name. Orca speaks a
// notification that appears, whatever has the focus, and reads its name when
// it gets to the event, which may be a second or more later: so every
// announcement is an object of its own whose name never changes, deleted
// once any screen reader has long read it.
class Announcement : public QWidget {
  Q_OBJECT
 public:
  Announcement(QWidget* window, const QString& text);

  // How long an announcement outlives its showing (ms).
  static constexpr int kLifetime = 20000;
};

// Tells screen readers about the window's news lines, paced so that speech
// keeps up with the traffic. A screen reader queues what it is given and
// says all of it, so the announcer waits after each announcement for about
// as long as its words take to say (at least kLeastGap). At most one
// announcement waits meanwhile: lines that come while one waits join it
// while it stays short (an answer in a few blocks is heard whole), and past
// that are counted and said as one summary ("3 more lines from client 1").
// It also waits while
// the user types or moves the focus: Orca drops what it has queued at every
// key press.
class LogAnnouncer : public QObject {
  Q_OBJECT
 public:
  explicit LogAnnouncer(QWidget* window);

  // A news line was written.
  void Announce(const News& news);
  // The user pressed a key or moved the focus.
  void NoteUserActivity();

  // How long after a key press an announcement waits (ms).
  static constexpr int kUserHold = 1000;
  // The least time between two announcements (ms).
  static constexpr int kLeastGap = 1500;
  // How long a line waits for others that join it before it is told (ms).
  static constexpr int kGather = 250;
  // How long the waiting announcement may grow by lines that join it (characters).
  static constexpr qsizetype kWaitingLimit = 100;

  // About how long a screen reader takes to say `text` at its usual rate
  // (ms), the role word it puts before a notification included.
  static int SpeakingTime(const QString& text);
  // How many connection news a summary names; it counts those past them.
  static constexpr qsizetype kTailNews = 3;

  // Makes Qt show announcements to screen readers as notifications.
  static void Install();

 signals:
  // Each announcement, as it is made. A hook for tests: the program itself
  // does not listen.
  void Announced(const QString& text);

 private:
  void Wait(const News& news, const QString& text);
  void Count(const News& news, const QString& text);
  QString Summary() const;
  void AddTail(const QString& text);
  QString TakeTail();
  void Next();
  void Speak(const QString& text);
  int UserHoldLeft() const;

  QWidget* window_;
  QTimer hold_;
  QElapsedTimer sinceUser_;
  // The one announcement that waits for the hold to end, the number of
  // lines it tells and the clients they came from.
  std::optional<QString> waiting_;
  qint64 waitingLines_ = 0;
  QSet<int> waitingClients_;
  // Lines that came while one waited, not yet told; the clients they came
  // from, and the words of the last of them, said as they are when it is
  // the only one.
  qint64 untold_ = 0;
  // The last announcement was a summary: until a hold ends with nothing
  // new, lines are counted for the next one.
  bool summed_ = false;
  // News other than received lines that came while lines were counted,
  // said after the count: the first kTailNews in words, the rest counted
  // (a port scanner brings thousands).
  QStringList tail_;
  qint64 tailMore_ = 0;
  QSet<int> untoldClients_;
  QString lastUntold_;
};
