// SPDX-License-Identifier: MIT
#include "ServerSocket.h"

#include <sys/socket.h>

#include <QPointer>
#include <QScopeGuard>
#include <algorithm>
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

// A dead place is given its object again, connected and without a
// descriptor, so that it reads and sends as the ended stream would.
TServerClientWinSocket* TServerSocket::Connections(int k) const {
  if (k < 0 || k >= ActiveConnections()) throw ConnectionIndexError(k);
  Place& place = connections_[static_cast<std::size_t>(k)];
  if (!place.socket) {
    auto* self = const_cast<TServerSocket*>(this);
    place.socket = new TServerClientWinSocket(*self, self, place.serial);
    place.socket->AttachDead(Unpack(place.peer));
  }
  return place.socket;
}

int TServerSocket::PlaceOf(std::uint32_t serial) const {
  const auto place = Find(serial);
  if (place == connections_.end()) return -1;
  return static_cast<int>(place - connections_.begin());
}

// Serials rise along the list, so a place is found by halving.
std::vector<TServerSocket::Place>::iterator TServerSocket::Find(std::uint32_t serial) const {
  const auto place =
      std::lower_bound(connections_.begin(), connections_.end(), serial,
                       [](const Place& p, std::uint32_t wanted) { return p.serial < wanted; });
  return place != connections_.end() && place->serial == serial ? place : connections_.end();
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
  while (!connections_.empty()) {
    TServerClientWinSocket* connection = connections_.back().socket;
    connections_.pop_back();
    if (!connection) continue;
    connection->Release();
    connection->deleteLater();
  }
  retry_.stop();
  reserve_.Release();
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
    // When the last descriptor was taken, the next client waiting would fail
    // for want of one. It fails now, with the descriptors kept for the
    // window given back first.
    const bool last = DescriptorReserve::TookLast(accepted.get());
    if (last) PauseAccepting();
    auto* connection = new TServerClientWinSocket(*this, this, ++accepted_);
    const PackedEndpoint packed = Pack(peer);
    connection->Attach(std::move(accepted), TCustomWinSocket::State::Connected, std::move(peer));
    connections_.push_back(Place{connection, packed, accepted_});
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
  ReportOnce(code);
}

void TServerSocket::PauseAccepting() {
  reserve_.Release();
  acceptor_->setEnabled(false);
  retry_.start();
}

// Accepting goes on only while the reserve can be held. Until it can, a
// client that waits is reported: its connect has completed and what it sends
// lies unread, while the program would otherwise say nothing of it.
void TServerSocket::ResumeAccepting() {
  if (!listener_) return;
  if (reserve_.Hold(listener_.get())) return acceptor_->setEnabled(true);
  retry_.start();
  if (IsReadable(listener_.get())) ReportOnce(EMFILE);
}

// Only the first failure in a row is shown, and never inside its own box.
void TServerSocket::ReportOnce(int code) {
  if (std::exchange(accept_failing_, true) || reporting_) return;
  ReportAcceptFailure(code);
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
  const auto place = PlaceOf(socket);
  if (place == connections_.end()) return;
  connections_.erase(place);
  socket->deleteLater();
}

// The object goes on a later loop turn (its notifier's call is still
// running); the place stays with the peer's end.
void TServerSocket::StreamDied(TCustomWinSocket* socket) {
  const auto place = PlaceOf(socket);
  if (place == connections_.end()) return;
  place->socket = nullptr;
  socket->deleteLater();
}

// Every connection this component reports on is one it accepted.
std::vector<TServerSocket::Place>::iterator TServerSocket::PlaceOf(const TCustomWinSocket* socket) {
  const auto place = Find(static_cast<const TServerClientWinSocket*>(socket)->Serial());
  return place != connections_.end() && place->socket == socket ? place : connections_.end();
}

void TServerSocket::ConnectDone(TCustomWinSocket*, int) {}

void TServerSocket::ErrorRaised(TCustomWinSocket* socket, TErrorEvent kind, int& code) {
  if (OnClientError) OnClientError(this, socket, kind, code);
}

}  // namespace vx
