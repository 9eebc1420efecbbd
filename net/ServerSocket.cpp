// SPDX-License-Identifier: MIT
#include "ServerSocket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <QPointer>
#include <QScopeGuard>
#include <cerrno>
#include <chrono>
#include <utility>

#include "Dispatch.h"
#include "Posix.h"
#include "SocketMessages.h"

namespace vx {
namespace {

// Clients accepted at most on one wake-up of the listening socket.
constexpr int kAcceptsPerEvent = 16;
// How long accepting pauses after the system ran out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptRetry{200};

}  // namespace

TServerSocket::TServerSocket(QObject* parent)
    : TSocketComponent(parent), acceptor_(new QSocketNotifier(QSocketNotifier::Read, this)) {
  ReadsTo(this, &OnClientRead);
  connect(acceptor_, &QSocketNotifier::activated, this,
          [this] { Dispatch([this] { AcceptNow(); }); });
  retry_.setSingleShot(true);
  retry_.setInterval(kAcceptRetry);
  connect(&retry_, &QTimer::timeout, this, [this] { Dispatch([this] { ResumeAccepting(); }); });
}

TServerSocket::~TServerSocket() {
  Stop();
}

TServerClientWinSocket* TServerSocket::Connections(int k) const {
  if (k < 0 || k >= connections_.size()) throw ConnectionIndexError(k);
  return connections_[k];
}

// SO_REUSEADDR lets the port be opened again at once after a close, while a
// port that another socket listens on still fails in bind.
void TServerSocket::Start() {
  UniqueFd fd = NewTcpSocket();
  if (!fd) throw NoSocketError();
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    throw ApiError("setsockopt", errno);
  }
  const sockaddr_in address = Ipv4Address(htonl(INADDR_ANY), TcpPort(port_));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    throw ApiError("bind", errno);
  }
  if (::listen(fd.get(), SOMAXCONN) < 0) throw ApiError("listen", errno);
  Activated(true);
  listener_ = std::move(fd);
  accept_failing_ = false;
  acceptor_->setSocket(listener_.get());
  ResumeAccepting();
}

void TServerSocket::Stop() {
  while (!connections_.isEmpty()) {
    TServerClientWinSocket* connection = connections_.takeLast();
    connection->Release();
    connection->deleteLater();
  }
  retry_.stop();
  reserve_.clear();
  acceptor_->setEnabled(false);
  acceptor_->setSocket(-1);
  listener_.reset();
  Activated(false);
}

// Accepts the clients waiting, a few at most, one after the other: each
// becomes the last entry of the list before its connect event runs. Taking
// several per wake-up matters when thousands of clients arrive, as every turn
// of the event loop polls every connection.
void TServerSocket::AcceptNow() {
  // The listening socket is looked at again before each accept: a connect
  // handler may have closed the server (from a click delivered by an error
  // box's loop, say), and accepting on its closed descriptor would fail or,
  // once the number is reused, take from another socket.
  for (int taken = 0; taken < kAcceptsPerEvent && listener_ && acceptor_->isEnabled(); ++taken) {
    Endpoint peer;
    UniqueFd accepted = AcceptClient(listener_.get(), peer);
    if (!accepted) return AcceptFailed(errno);
    accept_failing_ = false;
    // The lowest free number was taken: when it was the last one, the next
    // client waiting would fail for want of descriptors. It fails now, with
    // the descriptors kept for the window given back first.
    const bool last = accepted.get() >= OpenFileLimit() - 1;
    if (last) PauseAccepting();
    auto* connection = new TServerClientWinSocket(*this, this);
    connection->Attach(std::move(accepted), TCustomWinSocket::State::Connected, std::move(peer));
    connections_.append(connection);
    if (OnClientConnect) OnClientConnect(this, connection);
    if (last && listener_ && IsReadable(listener_.get())) AcceptFailed(EMFILE);
  }
}

// Out of descriptors or memory, the waiting client stays queued and would wake
// the notifier again at once: accepting pauses, giving the window the
// descriptors kept for it, and resumes on a timer; only the first failure in
// a row is reported. Other codes just mean "later".
void TServerSocket::AcceptFailed(int code) {
  if (IsTransient(code)) accept_failing_ = false;
  if (IsTransient(code) || code == ECONNABORTED || code == EPROTO) return;
  PauseAccepting();
  if (std::exchange(accept_failing_, true) || reporting_) return;
  ReportAcceptFailure(code);
}

void TServerSocket::PauseAccepting() {
  reserve_.clear();
  acceptor_->setEnabled(false);
  retry_.start();
}

// Accepting goes on only while the descriptors kept for the window and one
// for the next client are free.
void TServerSocket::ResumeAccepting() {
  if (!listener_) return;
  if (TakeReserve()) return acceptor_->setEnabled(true);
  retry_.start();
}

bool TServerSocket::TakeReserve() {
  while (static_cast<int>(reserve_.size()) <= kDescriptorsKeptFree) {
    UniqueFd spare(::fcntl(listener_.get(), F_DUPFD_CLOEXEC, 0));
    if (!spare) {
      reserve_.clear();
      return false;
    }
    reserve_.push_back(std::move(spare));
  }
  reserve_.pop_back();  // the one for the next client
  return true;
}

// Shows the error here rather than raising it, so that this component knows
// when its box is open: its loop keeps accepting, and a failure meanwhile
// must not open a second box inside the first.
void TServerSocket::ReportAcceptFailure(int code) {
  reporting_ = true;
  const QPointer<TServerSocket> alive(this);
  Dispatch([code] { throw AsyncError(code); });
  if (alive) reporting_ = false;
}

// Runs the disconnect event; the connection leaves the list on a later loop
// turn, also when the handler raises.
void TServerSocket::Disconnected(TCustomWinSocket* socket) {
  const auto later = qScopeGuard([this, socket] {
    QTimer::singleShot(0, this, [this, ended = QPointer<TCustomWinSocket>(socket)] {
      Dispatch([this, ended] { RemoveEnded(ended); });
    });
  });
  if (OnClientDisconnect) OnClientDisconnect(this, socket);
}

void TServerSocket::RemoveEnded(TCustomWinSocket* socket) {
  if (!socket) return;
  const qsizetype place = connections_.indexOf(socket);
  if (place < 0) return;
  connections_.removeAt(place);
  socket->deleteLater();
}

void TServerSocket::ConnectDone(TCustomWinSocket*, int) {}

void TServerSocket::ErrorRaised(TCustomWinSocket* socket, TErrorEvent kind, int& code) {
  if (OnClientError) OnClientError(this, socket, kind, code);
}

}  // namespace vx
