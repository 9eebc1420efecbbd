// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <vector>

#include "SocketComponent.h"
#include "UniqueFd.h"
#include "WinSocket.h"

namespace vx {

// Descriptors that accepting clients leaves to the rest of the program: the
// window needs some to draw a new window (the error box) or resize one.
inline constexpr int kDescriptorsKeptFree = 8;

// A non-blocking TCP server listening on all local IPv4 addresses. Accepted
// connections are kept in a list, oldest first; one that has ended leaves the
// list on a later loop turn, after its disconnect handler has returned.
class TServerSocket : public TSocketComponent {
 public:
  explicit TServerSocket(QObject* parent = nullptr);
  ~TServerSocket() override;

  // Opening binds and listens, and raises with the socket closed when either
  // fails. Closing closes every accepted connection, newest first, then the
  // listening socket, all without events.

  int ActiveConnections() const { return static_cast<int>(connections_.size()); }
  // The connection at place k; raises EListError when there is none.
  TServerClientWinSocket* Connections(int k) const;

  TSocketNotifyEvent OnClientConnect;
  TSocketNotifyEvent OnClientDisconnect;
  TSocketNotifyEvent OnClientRead;
  TSocketErrorEvent OnClientError;

 private:
  void Start() override;
  void Stop() override;
  void AcceptNow();
  void AcceptFailed(int code);
  void PauseAccepting();
  void ResumeAccepting();
  bool TakeReserve();
  void ReportAcceptFailure(int code);
  void RemoveEnded(TCustomWinSocket* socket);

  void ConnectDone(TCustomWinSocket* socket, int code) override;
  void ErrorRaised(TCustomWinSocket* socket, TErrorEvent kind, int& code) override;
  void Disconnected(TCustomWinSocket* socket) override;

  UniqueFd listener_;
  QSocketNotifier* acceptor_;
  QTimer retry_;                   // resumes accepting after the system ran out of resources
  std::vector<UniqueFd> reserve_;  // kept free for the window while accepting
  bool accept_failing_ = false;    // the failure was reported; quiet until an accept works
  bool reporting_ = false;         // its error box is open
  QList<TServerClientWinSocket*> connections_;
};

}  // namespace vx
