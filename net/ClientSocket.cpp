// SPDX-License-Identifier: MIT
#include "ClientSocket.h"

#include <cerrno>
#include <system_error>

#include "Dispatch.h"
#include "Lookup.h"
#include "Posix.h"
#include "SocketMessages.h"

namespace vx {

TClientSocket::TClientSocket(QObject* parent)
    : TSocketComponent(parent),
      socket_(new TCustomWinSocket(*this, this)),
      mailbox_(std::make_shared<LookupMailbox>(this, [this](const LookupResult& result) {
        Dispatch([this, result] { LookupDone(result); });
      })) {
  ReadsTo(this, &OnRead);
}

// Closes everything without events. A lookup still running finds the
// mailbox closed and drops its result.
TClientSocket::~TClientSocket() {
  mailbox_->Close();
  delete socket_;
}

void TClientSocket::SetHost(const QString& host) {
  RefuseWhileActive();
  host_ = host;
}

void TClientSocket::Stop() {
  socket_->Disconnect();
}

// Creates the socket and starts the lookup. A pending attempt is dropped:
// its socket is closed and its lookup result will be ignored.
void TClientSocket::Start() {
  attempt_ = 0;
  socket_->Release();
  if (host_.isEmpty()) {
    RunDisconnect();
    throw NoAddressError();
  }
  UniqueFd fd = NewTcpSocket();
  if (!fd) throw NoSocketError();
  socket_->Attach(std::move(fd), TCustomWinSocket::State::Connecting);
  attempt_ = ++attempts_made_;
  attempt_port_ = port_;
  try {
    StartLookup(mailbox_, attempt_, host_.toUtf8());
  } catch (const std::system_error& e) {
    attempt_ = 0;
    socket_->Release();
    throw ApiError("WSAASyncGetHostByName", e.code().value());
  }
}

void TClientSocket::LookupDone(const LookupResult& result) {
  if (attempt_ == 0 || result.attempt != attempt_) return;
  attempt_ = 0;
  if (result.lookup_code != 0) {
    FailAttempt(LookupError(result.lookup_code, result.system_code));
  }
  const int code = socket_->StartConnect(Ipv4Address(result.address, TcpPort(attempt_port_)));
  if (code == 0) return ConnectDone(socket_, 0);
  if (code != EINPROGRESS) FailAttempt(ApiError("connect", code));
}

// An attempt that could not start: the socket is closed, the disconnect event
// runs, then the error is raised.
[[noreturn]] void TClientSocket::FailAttempt(const ESocketError& error) {
  socket_->Release();
  RunDisconnect();
  throw error;
}

void TClientSocket::RunDisconnect() {
  Activated(false);
  if (OnDisconnect) OnDisconnect(this, socket_);
}

void TClientSocket::ConnectDone(TCustomWinSocket* socket, int code) {
  if (code != 0) {
    socket_->Release();
    socket_->RaiseErrorEvent(eeConnect, code);
    return;
  }
  socket_->MarkConnected();
  Activated(true);
  if (OnConnect) OnConnect(this, socket);
}

void TClientSocket::ErrorRaised(TCustomWinSocket* socket, TErrorEvent kind, int& code) {
  if (OnError) OnError(this, socket, kind, code);
}

void TClientSocket::Disconnected(TCustomWinSocket*) {
  RunDisconnect();
}

}  // namespace vx
