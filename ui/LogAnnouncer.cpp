// SPDX-License-Identifier: MIT
#include "LogAnnouncer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>

namespace {

// What espeak-ng at Orca's default rate takes, measured on announcements
// played in real time: the role word "notification" with the pauses around
// it, then each character. A digit is part of a number said in words; a
// sign is said by its name ("dash", "dot", "slash"); a comma is a pause.
constexpr int kRoleMs = 1300;
constexpr int kLetterMs = 95;
constexpr int kDigitMs = 300;
constexpr int kSignMs = 450;
constexpr int kCommaMs = 150;

int CharacterMs(QChar c) {
  if (c.isDigit()) return kDigitMs;
  if (c.isLetter()) return kLetterMs;
  if (c == u' ') return 0;
  if (c == u',') return kCommaMs;
  return kSignMs;
}

QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("Announcement") || !object || !object->isWidgetType())
    return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

}  // namespace

Announcement::Announcement(QWidget* window, const QString& text) : QWidget(window) {
  setObjectName(QStringLiteral("Announcement"));
  setAccessibleName(text);
  setGeometry(0, 0, 1, 1);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  show();
  QTimer::singleShot(kLifetime, this, &QObject::deleteLater);
}

LogAnnouncer::LogAnnouncer(QWidget* window) : QObject(window), window_(window) {
  Install();
  setObjectName(QStringLiteral("LogAnnouncer"));
  hold_.setSingleShot(true);
  // A coarse timer may end a hold 5% early: the gap is a least one.
  hold_.setTimerType(Qt::PreciseTimer);
  connect(&hold_, &QTimer::timeout, this, &LogAnnouncer::Next);
}

void LogAnnouncer::Install() {
  static const bool installed = [] {
    QAccessible::installFactory(&MakeAccessible);
    return true;
  }();
  (void)installed;
}

int LogAnnouncer::SpeakingTime(const QString& text) {
  qint64 ms = kRoleMs;
  for (const QChar c : text) ms += CharacterMs(c);
  return static_cast<int>(std::min<qint64>(ms, 60000));
}

// A line is spoken at the earliest kGather after it came, once the handler
// that wrote it is done, so that a focus change it makes (to the send line,
// say) comes first, and so that the start of a flood is heard as its count.
// While a flood goes on, lines are only counted.
void LogAnnouncer::Announce(const News& news) {
  // Once a line is counted, only the count of those behind it is said: a
  // flood's lines are not worded one by one.
  const bool counted = news.kind == News::Kind::Received && untold_ > 0;
  const QString text = counted ? QString() : SpokenText(news);
  const bool flooding = summed_ && hold_.isActive();
  if (!flooding && untold_ == 0 &&
      (!waiting_ || waiting_->size() + 2 + text.size() <= kWaitingLimit)) {
    Wait(news, text);
  } else if (news.kind != News::Kind::Received) {
    // A connection made or ended, or an error, is never only counted: it
    // is said after the count of the lines before it.
    AddTail(text);
  } else {
    Count(news, text);
  }
  if (!hold_.isActive()) hold_.start(kGather);
}

void LogAnnouncer::AddTail(const QString& text) {
  if (tail_.size() < kTailNews) {
    tail_.append(text);
  } else {
    ++tailMore_;
  }
}

// The connection news said after a count, each after ". ".
QString LogAnnouncer::TakeTail() {
  QString text;
  for (const QString& news : std::exchange(tail_, {})) text += QLatin1String(". ") + news;
  if (const qint64 more = std::exchange(tailMore_, 0); more > 0) {
    text += QLatin1String(". ") + CountedWords(more, "more event", "more events");
  }
  return text;
}

// Lines joined in one announcement are told apart by a full stop.
void LogAnnouncer::Wait(const News& news, const QString& text) {
  waiting_ = waiting_ ? *waiting_ + QLatin1String(". ") + text : text;
  ++waitingLines_;
  waitingClients_.insert(news.client);
}

void LogAnnouncer::Count(const News& news, const QString& text) {
  ++untold_;
  untoldClients_.insert(news.client);
  lastUntold_ = text;
}

QString LogAnnouncer::Summary() const {
  QString text = CountedWords(untold_, "more line", "more lines");
  QSet<int> clients = untoldClients_;
  clients.remove(News::kNoClient);
  if (clients.size() == 1)
    return text + QStringLiteral(" from client ") + QString::number(*clients.begin());
  if (clients.size() > 1)
    return text + QStringLiteral(" from ") + QString::number(clients.size()) +
           QStringLiteral(" clients");
  return text;
}

void LogAnnouncer::NoteUserActivity() {
  sinceUser_.start();
}

int LogAnnouncer::UserHoldLeft() const {
  if (!sinceUser_.isValid()) return 0;
  return static_cast<int>(std::max<qint64>(kUserHold - sinceUser_.elapsed(), 0));
}

// Runs when a hold ends. The waiting announcement is said, and then the one
// line that came behind it; when more came, the waiting lines join them in
// the summary, so that speech never falls behind by more than one
// announcement.
void LogAnnouncer::Next() {
  if (!waiting_ && untold_ == 0 && !tail_.isEmpty()) {
    Speak(TakeTail().mid(2));
    return;
  }
  if (!waiting_ && untold_ == 0) {
    summed_ = false;
    return;
  }
  if (const int left = UserHoldLeft(); left > 0) {
    hold_.start(left);
    return;
  }
  if (waiting_ && untold_ >= 2) {
    untold_ += std::exchange(waitingLines_, 0);
    untoldClients_.unite(waitingClients_);
    waiting_.reset();
  }
  if (waiting_) {
    Speak(*std::exchange(waiting_, std::nullopt));
    waitingLines_ = 0;
    waitingClients_.clear();
    summed_ = false;
    return;
  }
  summed_ = untold_ > 1 || summed_;
  Speak((summed_ ? Summary() : lastUntold_) + TakeTail());
  untold_ = 0;
  untoldClients_.clear();
  lastUntold_.clear();
}

void LogAnnouncer::Speak(const QString& text) {
  new Announcement(window_, text);
  hold_.start(std::max(kLeastGap, SpeakingTime(text)));
  emit Announced(text);
}
