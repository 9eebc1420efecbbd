// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "Errors.h"
#include "SocketComponent.h"
#include "WinSocket.h"

namespace vx {

class LookupMailbox;
struct LookupResult;

// A non-blocking TCP client: Open looks the host up on another thread and
// connects; everything after that arrives as events on this thread.
class TClientSocket : public TSocketComponent {
 public:
  explicit TClientSocket(QObject* parent = nullptr);
  ~TClientSocket() override;

  QString Host() const { return host_; }
  // Stored unchanged; refused while active.
  void SetHost(const QString& host);
  // Active is true from just before the connect event to just before the
  // disconnect event, false for the whole of a pending attempt. Opening starts
  // an attempt, superseding any pending one; closing ends the connection with
  // its disconnect event inside the call.

  // The one connection, alive as long as the component.
  TCustomWinSocket* Socket() const { return socket_; }

  TSocketNotifyEvent OnConnect;
  TSocketNotifyEvent OnDisconnect;
  TSocketNotifyEvent OnRead;
  TSocketErrorEvent OnError;

 private:
  void Start() override;
  void Stop() override;
  void LookupDone(const LookupResult& result);
  [[noreturn]] void FailAttempt(const ESocketError& error);
  void RunDisconnect();

  void ConnectDone(TCustomWinSocket* socket, int code) override;
  void ErrorRaised(TCustomWinSocket* socket, TErrorEvent kind, int& code) override;
  void Disconnected(TCustomWinSocket* socket) override;

  QString host_;
  TCustomWinSocket* socket_;
  std::shared_ptr<LookupMailbox> mailbox_;
  std::uint64_t attempt_ = 0;  // the pending attempt; 0 when none
  int attempt_port_ = 0;
  std::uint64_t attempts_made_ = 0;
};

}  // namespace vx
