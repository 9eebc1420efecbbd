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
#include <optional>
#include <vector>

#include "Posix.h"

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;

BackgroundSendBounds& Bounds() {
  static BackgroundSendBounds bounds;
  return bounds;
}

// How often a socket being finished looks at what its peer has taken.
std::chrono::milliseconds TickOf(const BackgroundSendBounds& bounds) {
  using std::chrono::milliseconds;
  return std::clamp(std::min(bounds.stall, bounds.peer_end) / 10, milliseconds(10),
                    milliseconds(1000));
}

// One socket being finished. Done once its descriptor is closed; it is freed
// later, never from inside one of its own notifications.
class Finishing {
 public:
  Finishing(UniqueFd fd, QByteArray bytes, BackgroundSendBounds bounds);
  bool Done() const { return !fd_; }
  // Closes the socket: an orderly close once the peer has taken everything,
  // a reset otherwise.
  void End();
  void Close();

 private:
  void Readable();
  void Writable();
  void ShutWrite();
  void Tick();
  void Reset();
  bool AllTaken() const { return shut_ && BytesUnsent(fd_.get()) == 0; }

  UniqueFd fd_;
  QByteArray bytes_;
  BackgroundSendBounds bounds_;
  qsizetype sent_ = 0;
  bool shut_ = false;       // our end is shut down: everything was handed to the system
  bool peer_done_ = false;  // the peer has closed its end
  // What the peer has acknowledged, counted from the hand-over: it grows
  // while the peer reads, however seldom a send succeeds.
  qsizetype taken_ = 0;
  Clock::time_point progress_at_ = Clock::now();
  std::optional<Clock::time_point> all_taken_at_;
  QSocketNotifier reader_;
  QSocketNotifier writer_;
  QTimer ticker_;
};

Finishing::Finishing(UniqueFd fd, QByteArray bytes, BackgroundSendBounds bounds)
    : fd_(std::move(fd)),
      bytes_(std::move(bytes)),
      bounds_(bounds),
      taken_(-BytesUnsent(fd_.get())),
      reader_(fd_.get(), QSocketNotifier::Read),
      writer_(fd_.get(), QSocketNotifier::Write) {
  QObject::connect(&reader_, &QSocketNotifier::activated, &reader_, [this] { Readable(); });
  QObject::connect(&writer_, &QSocketNotifier::activated, &writer_, [this] { Writable(); });
  QObject::connect(&ticker_, &QTimer::timeout, &ticker_, [this] { Tick(); });
  ticker_.start(TickOf(bounds_));
  if (bytes_.isEmpty()) {
    writer_.setEnabled(false);
    ShutWrite();
  }
}

void Finishing::Close() {
  reader_.setEnabled(false);
  writer_.setEnabled(false);
  ticker_.stop();
  bytes_ = QByteArray();
  fd_.reset();
}

void Finishing::Reset() {
  const linger reset{1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

void Finishing::End() {
  if (Done()) return;
  if (AllTaken()) return Close();
  Reset();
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

// Sends what the system takes now.
void Finishing::Writable() {
  while (sent_ < bytes_.size()) {
    const ssize_t sent =
        ::send(fd_.get(), bytes_.constData() + sent_, static_cast<size_t>(bytes_.size() - sent_),
               MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      sent_ += sent;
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
  if (peer_done_) Close();
}

// A peer that has taken nothing for the stall bound is reset; one that took
// everything but does not close its end is closed on after the other bound.
void Finishing::Tick() {
  const Clock::time_point now = Clock::now();
  const qsizetype taken = sent_ - BytesUnsent(fd_.get());
  if (taken != taken_) {
    taken_ = taken;
    progress_at_ = now;
  }
  if (!AllTaken()) {
    if (now - progress_at_ >= bounds_.stall) Reset();
    return;
  }
  if (!all_taken_at_) all_taken_at_ = now;
  if (now - *all_taken_at_ >= bounds_.peer_end) Close();
}

std::vector<std::unique_ptr<Finishing>>& All() {
  static std::vector<std::unique_ptr<Finishing>> all;
  return all;
}

void FreeDone() {
  std::erase_if(All(), [](const auto& f) { return f->Done(); });
}

// Ends every socket still being finished, before the application goes.
void EndAll() {
  for (const auto& f : All()) f->End();
  All().clear();
}

}  // namespace

void SetBackgroundSendBounds(BackgroundSendBounds bounds) {
  Bounds() = bounds;
}

void SendInBackground(UniqueFd fd, QByteArray bytes) {
  static const bool ending_registered = [] {
    qAddPostRoutine(EndAll);
    return true;
  }();
  Q_UNUSED(ending_registered);
  FreeDone();
  All().push_back(std::make_unique<Finishing>(std::move(fd), std::move(bytes), Bounds()));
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
  EndAll();
}

}  // namespace vx
