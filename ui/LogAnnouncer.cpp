// SPDX-License-Identifier: MIT
#include "LogAnnouncer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLocale>
#include <algorithm>

namespace {

// What espeak-ng at Orca's default rate takes, measured on announcements
// played in real time: the role word "notification" and the pause after it,
// then each character; a digit is said as a word of its own, or as part of
// a number said in words, and takes longer than a letter.
constexpr int kRoleMs = 900;
constexpr int kLetterMs = 70;
constexpr int kDigitMs = 180;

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
  for (const QChar c : text) ms += c.isDigit() ? kDigitMs : kLetterMs;
  return static_cast<int>(std::min<qint64>(ms, 60000));
}

// A line is spoken at the earliest once the handler that wrote it is done,
// so that a focus change it makes (to the send line, say) comes first.
void LogAnnouncer::Announce(const News& news) {
  const QString text = SpokenText(news);
  if (waiting_ || untold_ > 0) {
    Count(news, text);
  } else {
    waiting_ = text;
    waitingClient_ = news.client;
  }
  if (!hold_.isActive()) hold_.start(0);
}

void LogAnnouncer::Count(const News& news, const QString& text) {
  ++untold_;
  untoldClients_.insert(news.client);
  lastUntold_ = text;
}

QString LogAnnouncer::Summary() const {
  const QString count = QLocale(QLocale::English, QLocale::UnitedStates).toString(untold_);
  QString text = count + (untold_ == 1 ? QStringLiteral(" more line") : QStringLiteral(" more lines"));
  QSet<int> clients = untoldClients_;
  clients.remove(News::kNoClient);
  if (clients.size() == 1) return text + QStringLiteral(" from client ") + QString::number(*clients.begin());
  if (clients.size() > 1) return text + QStringLiteral(" from ") + QString::number(clients.size()) + QStringLiteral(" clients");
  return text;
}

void LogAnnouncer::NoteUserActivity() {
  sinceUser_.start();
}

int LogAnnouncer::UserHoldLeft() const {
  if (!sinceUser_.isValid()) return 0;
  return static_cast<int>(std::max<qint64>(kUserHold - sinceUser_.elapsed(), 0));
}

// Runs when a hold ends. The waiting line is said, and then the one line
// that came behind it; when more came, the waiting line joins them in the
// summary, so that speech never falls behind by more than one announcement.
void LogAnnouncer::Next() {
  if (!waiting_ && untold_ == 0) return;
  if (const int left = UserHoldLeft(); left > 0) {
    hold_.start(left);
    return;
  }
  if (waiting_ && untold_ >= 2) {
    ++untold_;
    untoldClients_.insert(waitingClient_);
    waiting_.reset();
  }
  if (waiting_) {
    Speak(*std::exchange(waiting_, std::nullopt));
    return;
  }
  Speak(untold_ == 1 ? lastUntold_ : Summary());
  untold_ = 0;
  untoldClients_.clear();
  lastUntold_.clear();
}

void LogAnnouncer::Speak(const QString& text) {
  new Announcement(window_, text);
  hold_.start(std::max(kLeastGap, SpeakingTime(text)));
  emit Announced(text);
}
