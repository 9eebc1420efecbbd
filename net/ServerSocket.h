// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <vector>

#include "DescriptorReserve.h"
#include "Posix.h"
#include "SocketComponent.h"
#include "UniqueFd.h"
#include "WinSocket.h"

namespace vx {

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
  // The connection at place k; raises EListError when there is none. The
  // object of a place whose stream a reset ended is made again when asked for.
  TServerClientWinSocket* Connections(int k) const;
  // The place of the client with that serial now; -1 once it has left the list.
  int PlaceOf(std::uint32_t serial) const;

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
  void ReportOnce(int code);
  void ReportAcceptFailure(int code);
  void RemoveEnded(TCustomWinSocket* socket);

  void ConnectDone(TCustomWinSocket* socket, int code) override;
  void ErrorRaised(TCustomWinSocket* socket, TErrorEvent kind, int& code) override;
  void Disconnected(TCustomWinSocket* socket) override;
  void StreamDied(TCustomWinSocket* socket) override;

  // One place of the list. A reset ends a stream without ending the
  // connection, and a port scanner leaves thousands such: their places keep
  // only the peer's end (for the Disconnected line when a send at last ends
  // them), not an object with its notifiers, so that later connections keep
  // their numbers at a few bytes each.
  struct Place {
    TServerClientWinSocket* socket;  // null while the stream is dead and nobody asked for it
    PackedEndpoint peer;
    std::uint32_t serial;  // rises along the list
  };
  std::vector<Place>::iterator PlaceOf(const TCustomWinSocket* socket);
  std::vector<Place>::iterator Find(std::uint32_t serial) const;

  UniqueFd listener_;
  QSocketNotifier* acceptor_;
  QTimer retry_;                 // resumes accepting after the system ran out of resources
  DescriptorReserve reserve_;    // held while accepting
  bool accept_failing_ = false;  // the failure was reported; quiet until an accept works
  bool reporting_ = false;       // its error box is open
  std::uint32_t accepted_ = 0;   // clients accepted in the server's life
  mutable std::vector<Place> connections_;  // oldest first
};

}  // namespace vx
