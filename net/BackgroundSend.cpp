// SPDX-License-Identifier: MIT
#include "BackgroundSend.h"

#include <sys/socket.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "Posix.h"

namespace vx {
namespace {

// One socket being finished. Done once its descriptor is closed; it is freed
// later, never from inside one of its own notifications.
class Finishing {
 public:
  Finishing(UniqueFd fd, QByteArray bytes);
  bool Done() const { return !fd_; }
  void Close();

 private:
  void Readable();
  void Writable();
  void ShutWrite();
  void TimedOut();

  UniqueFd fd_;
  QByteArray bytes_;
  qsizetype sent_ = 0;
  bool shut_ = false;       // our end is shut down: everything was handed to the system
  bool peer_done_ = false;  // the peer has closed its end
  QSocketNotifier reader_;
  QSocketNotifier writer_;
  QTimer timer_;
};

Finishing::Finishing(UniqueFd fd, QByteArray bytes)
    : fd_(std::move(fd)),
      bytes_(std::move(bytes)),
      reader_(fd_.get(), QSocketNotifier::Read),
      writer_(fd_.get(), QSocketNotifier::Write) {
  QObject::connect(&reader_, &QSocketNotifier::activated, &reader_, [this] { Readable(); });
  QObject::connect(&writer_, &QSocketNotifier::activated, &writer_, [this] { Writable(); });
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { TimedOut(); });
  timer_.setSingleShot(true);
  timer_.start(kSendStallBound);
  if (bytes_.isEmpty()) {
    writer_.setEnabled(false);
    ShutWrite();
  }
}

void Finishing::Close() {
  reader_.setEnabled(false);
  writer_.setEnabled(false);
  timer_.stop();
  bytes_ = QByteArray();
  fd_.reset();
}

// Drops what the peer sends; its end, or a failure, may finish the close.
void Finishing::Readable() {
  char dropped[16384];
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), dropped, sizeof dropped, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && IsTransient(errno)) return;
    if (got < 0) return Close();  // reset: nothing more can arrive
    peer_done_ = true;
    reader_.setEnabled(false);
    if (shut_) Close();
    return;
  }
}

// Sends what the peer takes now; every byte taken restarts the stall bound.
void Finishing::Writable() {
  while (sent_ < bytes_.size()) {
    const ssize_t sent =
        ::send(fd_.get(), bytes_.constData() + sent_, static_cast<size_t>(bytes_.size() - sent_),
               MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      sent_ += sent;
      timer_.start(kSendStallBound);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && IsTransient(errno)) return;
    return Close();  // the peer has gone
  }
  writer_.setEnabled(false);
  bytes_ = QByteArray();
  ShutWrite();
}

void Finishing::ShutWrite() {
  ::shutdown(fd_.get(), SHUT_WR);
  shut_ = true;
  if (peer_done_) return Close();
  timer_.start(kPeerEndBound);
}

// A stalled peer is reset; one that does not close its end is closed on.
void Finishing::TimedOut() {
  if (!shut_) {
    const linger reset{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  Close();
}

std::vector<std::unique_ptr<Finishing>>& All() {
  static std::vector<std::unique_ptr<Finishing>> all;
  return all;
}

void FreeDone() {
  std::erase_if(All(), [](const auto& f) { return f->Done(); });
}

// Closes every socket still being finished, before the application goes.
void CloseAll() {
  for (const auto& f : All()) f->Close();
  All().clear();
}

}  // namespace

void SendInBackground(UniqueFd fd, QByteArray bytes) {
  static const bool closing_registered = [] {
    qAddPostRoutine(CloseAll);
    return true;
  }();
  Q_UNUSED(closing_registered);
  FreeDone();
  All().push_back(std::make_unique<Finishing>(std::move(fd), std::move(bytes)));
}

int BackgroundSends() {
  FreeDone();
  return static_cast<int>(All().size());
}

void FinishBackgroundSends(std::chrono::milliseconds bound) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (BackgroundSends() > 0) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&loop] {
      if (BackgroundSends() == 0) loop.quit();
    });
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    check.start(10);
    loop.exec();
  }
  CloseAll();
}

}  // namespace vx
