// SPDX-License-Identifier: MIT
#include "WinSocket.h"

#include <sys/socket.h>

#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <exception>

#include "BackgroundSend.h"
#include "Dispatch.h"
#include "SocketMessages.h"

namespace vx {
namespace {

// One receive takes at most this much, so that a read event renders and logs
// a bounded amount however far the reader has fallen behind a fast peer; what
// is left raises the next read event.
constexpr int kMaxReceive = 256 * 1024;

}  // namespace

TCustomWinSocket::TCustomWinSocket(SocketOwner& owner, QObject* parent)
    : QObject(parent),
      owner_(owner),
      reader_(new QSocketNotifier(QSocketNotifier::Read, this)),
      writer_(new QSocketNotifier(QSocketNotifier::Write, this)) {
  connect(reader_, &QSocketNotifier::activated, this,
          [this] { Dispatch([this] { ReadableNow(); }); });
  connect(writer_, &QSocketNotifier::activated, this,
          [this] { Dispatch([this] { WritableNow(); }); });
}

TCustomWinSocket::~TCustomWinSocket() {
  Release();
}

QString TCustomWinSocket::LocalAddress() const {
  if (!fd_) return {};
  const auto end = LocalEnd(fd_.get());
  return end ? end->address : QString();
}

int TCustomWinSocket::LocalPort() const {
  if (!fd_) return -1;
  const auto end = LocalEnd(fd_.get());
  return end ? end->port : -1;
}

QString TCustomWinSocket::RemoteAddress() const {
  return Peer().address;
}

int TCustomWinSocket::RemotePort() const {
  return Peer().port;
}

bool TCustomWinSocket::Connected() const {
  return state_ == State::Connected;
}

// The peer's end is kept from the call that made the connection, so reading
// it never fails, also after a reset.
Endpoint TCustomWinSocket::Peer() const {
  return state_ == State::Connecting ? Endpoint{} : peer_;
}

int TCustomWinSocket::SendBuf(const void* buf, int count) {
  if (state_ != State::Connected || count <= 0) return 0;
  if (broken_) {
    // The reset closed the descriptor; the send fails as the system's would.
    Fail(eeSend, EPIPE);
    return -1;
  }
  const char* data = static_cast<const char*>(buf);
  qsizetype taken = 0;
  if (queue_start_ == queue_.size()) {
    const auto sent = SendNow(data, count);
    if (!sent) return -1;
    taken = *sent;
  }
  if (taken < count) {
    Enqueue(data + taken, count - taken);
    writer_->setEnabled(true);
  }
  return count;
}

int TCustomWinSocket::ReceiveLength() {
  if (state_ != State::Connected || broken_) return 0;
  return std::min(BytesWaiting(fd_.get()), kMaxReceive);
}

int TCustomWinSocket::ReceiveBuf(void* buf, int count) {
  if (state_ != State::Connected || broken_ || count <= 0) return 0;
  for (;;) {
    const ssize_t received = ::recv(fd_.get(), buf, static_cast<size_t>(count), MSG_DONTWAIT);
    if (received >= 0) return static_cast<int>(received);
    const int code = errno;
    if (code == EINTR) continue;
    if (IsTransient(code)) return -1;
    Fail(eeReceive, code);
    return -1;
  }
}

// Takes `fd` as this connection's socket, dropping any earlier one silently.
// A connected socket is watched for reading at once.
void TCustomWinSocket::Attach(UniqueFd fd, State state, Endpoint peer) {
  Release();
  ++generation_;
  fd_ = std::move(fd);
  peer_ = std::move(peer);
  reader_->setSocket(fd_.get());
  writer_->setSocket(fd_.get());
  state_ = State::Connecting;
  if (state == State::Connected) MarkConnected();
}

// Takes the place of a connection whose stream a reset ended: connected,
// with no descriptor and the peer's end still readable; a send on it fails
// and ends it.
void TCustomWinSocket::AttachDead(Endpoint peer) {
  Release();
  ++generation_;
  peer_ = std::move(peer);
  state_ = State::Connected;
  broken_ = true;
}

// Starts connecting to `address`, which becomes the peer's end. Returns 0 when
// connected at once, EINPROGRESS when the result comes later (ConnectDone),
// or the errno of the failed call.
int TCustomWinSocket::StartConnect(const sockaddr_in& address) {
  peer_ = EndpointOf(address);
  if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return 0;
  }
  const int code = errno;
  if (code != EINPROGRESS && code != EINTR) return code;
  writer_->setEnabled(true);
  return EINPROGRESS;
}

void TCustomWinSocket::MarkConnected() {
  state_ = State::Connected;
  writer_->setEnabled(false);
  reader_->setEnabled(true);
}

// Ends the connection with its disconnect event. The socket stays open while
// the handler runs, so the handler can still read the peer's address.
void TCustomWinSocket::Disconnect() {
  StopWatching();
  const auto close = qScopeGuard([this, generation = generation_] {
    // The handler may have started a new connection on this object already.
    if (generation_ == generation) Release();
  });
  owner_.Disconnected(this);
}

// Closes the socket without any event. What it still had to send is
// finished in the background.
void TCustomWinSocket::Release() {
  StopWatching();
  HandOver();
  CloseDescriptor();
  broken_ = false;
  peer_ = {};
}

// Hands the socket to the background sender when closing it now would lose
// bytes the program accepted: those queued here, or those the system still
// holds while the peer's data lies unread (closing would reset the
// connection and throw them away).
void TCustomWinSocket::HandOver() {
  if (!fd_) return;
  const bool queued = queue_start_ < queue_.size();
  if (!queued && (BytesUnsent(fd_.get()) == 0 || BytesWaiting(fd_.get()) == 0)) return;
  reader_->setSocket(-1);
  writer_->setSocket(-1);
  SendInBackground(std::move(fd_), queue_.mid(queue_start_));
}

// Closes the descriptor; the connection's state is left as it is.
void TCustomWinSocket::CloseDescriptor() {
  reader_->setEnabled(false);
  writer_->setEnabled(false);
  reader_->setSocket(-1);
  writer_->setSocket(-1);
  queue_.clear();
  queue_start_ = 0;
  fd_.reset();
}

// Marks the connection closed: no more notifications.
void TCustomWinSocket::StopWatching() {
  reader_->setEnabled(false);
  writer_->setEnabled(false);
  state_ = State::Closed;
}

// Runs the error event; a code the handler left non-zero becomes an error.
void TCustomWinSocket::RaiseErrorEvent(TErrorEvent kind, int code) {
  int left = code;
  owner_.ErrorRaised(this, kind, left);
  if (left != 0) throw AsyncError(left);
}

// A send or receive failed: the error event, then the disconnect event. The
// connection ends even when the error event raises; nothing queued can be
// sent any more.
void TCustomWinSocket::Fail(TErrorEvent kind, int code) {
  queue_.clear();
  queue_start_ = 0;
  std::exception_ptr raised;
  try {
    RaiseErrorEvent(kind, code);
  } catch (...) {
    raised = std::current_exception();
  }
  if (state_ == State::Connected) Disconnect();
  if (raised) std::rethrow_exception(raised);
}

// Data, the peer's orderly close or an error is waiting. The notifier is off
// while the handler runs, so a handler is never entered again for this socket.
void TCustomWinSocket::ReadableNow() {
  reader_->setEnabled(false);
  if (state_ != State::Connected || broken_) return;
  const auto resume = qScopeGuard([this, generation = generation_] {
    if (generation_ == generation && state_ == State::Connected && !broken_) {
      reader_->setEnabled(true);
    }
  });
  char probe = 0;
  const ssize_t waiting = ::recv(fd_.get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  const int code = errno;
  if (waiting > 0) return owner_.ReadReady(this);
  if (waiting == 0) return Disconnect();
  if (IsTransient(code)) return;
  StreamBroke(code);
}

// The stream is dead but the connection counts as open until it is closed
// or a send fails. Its descriptor goes now, so that peers that reset cannot
// use up the process's descriptors; bytes still queued for it fail to send as
// they would on the dead socket.
void TCustomWinSocket::StreamBroke(int code) {
  const bool unsent = queue_start_ < queue_.size();
  broken_ = true;
  CloseDescriptor();
  const auto died = qScopeGuard([this, generation = generation_] {
    if (generation_ == generation && state_ == State::Connected) owner_.StreamDied(this);
  });
  RaiseErrorEvent(eeDisconnect, code);
  if (unsent && state_ == State::Connected) Fail(eeSend, EPIPE);
}

void TCustomWinSocket::WritableNow() {
  if (state_ == State::Connecting) {
    writer_->setEnabled(false);
    owner_.ConnectDone(this, ConnectResult(fd_.get()));
  } else if (state_ == State::Connected) {
    Flush();
  } else {
    writer_->setEnabled(false);
  }
}

// Sends as much of the bytes as the system takes now. nullopt when the send
// failed: the error and disconnect events have run.
std::optional<qsizetype> TCustomWinSocket::SendNow(const char* data, qsizetype count) {
  qsizetype taken = 0;
  while (taken < count) {
    const ssize_t sent = ::send(fd_.get(), data + taken, static_cast<size_t>(count - taken),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      taken += sent;
      continue;
    }
    const int code = errno;
    if (code == EINTR) continue;
    if (IsTransient(code)) break;
    Fail(eeSend, code);
    return std::nullopt;
  }
  return taken;
}

void TCustomWinSocket::Flush() {
  const auto sent = SendNow(queue_.constData() + queue_start_, queue_.size() - queue_start_);
  if (!sent) return;
  queue_start_ += *sent;
  if (queue_start_ < queue_.size()) return;
  queue_.clear();
  queue_start_ = 0;
  writer_->setEnabled(false);
}

void TCustomWinSocket::Enqueue(const char* data, qsizetype count) {
  if (queue_start_ > 0 && queue_start_ >= queue_.size() / 2) {
    queue_.remove(0, queue_start_);
    queue_start_ = 0;
  }
  queue_.append(data, count);
}

}  // namespace vx
