// SPDX-License-Identifier: MIT
#include "LogAnnouncer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLocale>
#include <algorithm>

#include "TrafficLogUtf8.h"

namespace {

// An announcement stops after this many bytes of its line: a screen reader
// reads the rest from the log when asked.
constexpr std::size_t kHeadlineBytes = 120;
// About what a speech synthesiser at its usual rate takes for a character
// (espeak-ng at Orca's default rate says some 16 a second).
constexpr int kMsPerCharacter = 60;

QString Headline(std::string_view line) {
  std::size_t end = line.size();
  if (end > kHeadlineBytes) {
    end = kHeadlineBytes;
    while (end > 0 && logtext::IsContinuation(static_cast<unsigned char>(line[end]))) --end;
  }
  QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(end));
  // One utterance: the line breaks of a received block are read as pauses.
  text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
  return text;
}

QString NotRead(qint64 lines) {
  const QString count = QLocale(QLocale::English, QLocale::UnitedStates).toString(lines);
  return QStringLiteral("\u2026 and ") + count +
         (lines == 1 ? QStringLiteral(" more line") : QStringLiteral(" more lines"));
}

QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("LogAnnouncer") || !object || !object->isWidgetType())
    return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

}  // namespace

LogAnnouncer::LogAnnouncer(QWidget* window) : QWidget(window) {
  Install();
  setObjectName(QStringLiteral("LogAnnouncer"));
  setGeometry(0, 0, 1, 1);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
  hold_.setSingleShot(true);
  connect(&hold_, &QTimer::timeout, this, &LogAnnouncer::Next);
}

void LogAnnouncer::Install() {
  static const bool installed = [] {
    QAccessible::installFactory(&MakeAccessible);
    return true;
  }();
  (void)installed;
}

// The first waiting lines are kept in order; past them the newest line takes
// the last place and the one it replaces is counted as not read. A line is
// spoken at the earliest once the handler that wrote it is done, so that a
// focus change it makes (to the send line, say) comes first and does not cut
// the announcement off.
void LogAnnouncer::Announce(std::string_view utf8) {
  const QString text = Headline(utf8);
  if (waiting_.size() < kWaitingLines) {
    waiting_.append(text);
  } else {
    waiting_.last() = text;
    ++unread_;
  }
  if (!hold_.isActive()) hold_.start(0);
}

void LogAnnouncer::NoteUserActivity() {
  sinceUser_.start();
}

int LogAnnouncer::UserHoldLeft() const {
  if (!sinceUser_.isValid()) return 0;
  return static_cast<int>(std::max<qint64>(kUserHold - sinceUser_.elapsed(), 0));
}

// Runs when a hold ends: the next waiting line, or the count of the lines
// that were not read once no more are waiting.
void LogAnnouncer::Next() {
  if (waiting_.isEmpty() && unread_ == 0) return;
  if (const int left = UserHoldLeft(); left > 0) {
    hold_.start(left);
    return;
  }
  if (!waiting_.isEmpty()) {
    Speak(waiting_.takeFirst());
    return;
  }
  Speak(NotRead(unread_));
  unread_ = 0;
}

// A notification is spoken when it appears, so the widget is hidden and
// shown again with its new name.
void LogAnnouncer::Speak(const QString& text) {
  hide();
  setAccessibleName(text);
  show();
  hold_.start(std::max(kLeastGap, static_cast<int>(text.size()) * kMsPerCharacter));
  emit Announced(text);
}
