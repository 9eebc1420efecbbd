#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "UniqueFd.h"
#include "WinSocket.h"

namespace vx {

// A non-blocking TCP server listening on all local IPv4 addresses. Accepted
// connections are kept in a list, oldest first; one that has ended leaves the
// list on a later loop turn, after its disconnect handler has returned.
class TServerSocket : public QObject, private SocketOwner {
 public:
  explicit TServerSocket(QObject* parent = nullptr);
  ~TServerSocket() override;

  int Port() const { return port_; }
  // Stored whole (the TCP port is the setting modulo 65536); refused while active.
  void SetPort(int port);

  bool Active() const { return active_; }
  // Setting the flag to the value it has does nothing.
  void SetActive(bool active);
  // Binds and listens; raises with the socket closed when either fails.
  void Open() { SetActive(true); }
  // Closes every accepted connection, newest first, then the listening
  // socket, all without events.
  void Close() { SetActive(false); }

  int ActiveConnections() const { return static_cast<int>(connections_.size()); }
  // The connection at place k; raises EListError when there is none.
  TServerClientWinSocket* Connections(int k) const;

  TSocketNotifyEvent OnClientConnect;
  TSocketNotifyEvent OnClientDisconnect;
  TSocketNotifyEvent OnClientRead;
  TSocketErrorEvent OnClientError;

 private:
  void Listen();
  void StopListening();
  void AcceptNow();
  void AcceptFailed(int code);
  void RemoveEnded(TCustomWinSocket* socket);

  void ConnectDone(TCustomWinSocket* socket, int code) override;
  void ReadReady(TCustomWinSocket* socket) override;
  void ErrorRaised(TCustomWinSocket* socket, TErrorEvent kind, int& code) override;
  void Disconnected(TCustomWinSocket* socket) override;

  int port_ = 0;
  bool active_ = false;
  UniqueFd listener_;
  QSocketNotifier* acceptor_;
  QTimer retry_;                 // resumes accepting after the system ran out of resources
  bool accept_failing_ = false;  // the failure was reported; quiet until an accept works
  QList<TServerClientWinSocket*> connections_;
};

}  // namespace vx
