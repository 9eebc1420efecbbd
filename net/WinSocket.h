// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "Posix.h"
#include "UniqueFd.h"

namespace vx {

// The kind of error handed to an error event.
enum TErrorEvent : int {
  eeGeneral = 0,
  eeSend = 1,
  eeReceive = 2,
  eeConnect = 3,
  eeDisconnect = 4,
  eeAccept = 5
};

class TCustomWinSocket;

using TSocketNotifyEvent = std::function<void(QObject* Sender, TCustomWinSocket* Socket)>;
using TSocketErrorEvent = std::function<void(QObject* Sender, TCustomWinSocket* Socket,
                                             TErrorEvent ErrorEvent, int& ErrorCode)>;

// What the component owning a connection does when the connection reports.
// Each call runs the user's handler for it, if any.
class SocketOwner {
 public:
  virtual void ConnectDone(TCustomWinSocket* socket, int code) = 0;
  virtual void ErrorRaised(TCustomWinSocket* socket, TErrorEvent kind, int& code) = 0;
  virtual void Disconnected(TCustomWinSocket* socket) = 0;
  // An error ended the stream while the connection still counts as open:
  // its descriptor is closed and nothing more will come from it, so the
  // owner may keep less of it. Runs after the error event.
  virtual void StreamDied(TCustomWinSocket*) {}
  // Received data goes from the connection straight to the user's handler:
  // the one indirection on the path that every received block takes.
  void ReadReady(TCustomWinSocket* socket) const {
    if (onRead_ && *onRead_) (*onRead_)(sender_, socket);
  }

 protected:
  ~SocketOwner() = default;
  // The handler ReadReady calls, and the component it names as the sender.
  void ReadsTo(QObject* sender, const TSocketNotifyEvent* handler) {
    sender_ = sender;
    onRead_ = handler;
  }

 private:
  QObject* sender_ = nullptr;
  const TSocketNotifyEvent* onRead_ = nullptr;
};

// One TCP connection: the client component's one connection, or one
// connection accepted by the server component. Driven by notifiers on the
// thread that made it; never blocks.
class TCustomWinSocket : public QObject {
 public:
  ~TCustomWinSocket() override;

  // Dotted IPv4 address of this end; "" when the connection has no socket.
  QString LocalAddress() const;
  // Port of this end; -1 when the connection has no socket.
  int LocalPort() const;
  // The peer's address, as the accept or the connect call gave it; "" when
  // not (yet) connected. It stays readable while the connection ends.
  QString RemoteAddress() const;
  // The peer's port; 0 when not (yet) connected.
  int RemotePort() const;
  bool Connected() const;

  // Sends `count` bytes: what the system does not take at once is kept and
  // sent, in order, when the socket can take it, in the background once the
  // connection has been closed (BackgroundSend.h). Returns `count`; 0 without
  // sending when not connected; -1 after a failure, which runs the error
  // event (kind 1) and then the disconnect event inside this call.
  int SendBuf(const void* buf, int count);
  // Bytes that one receive can take now, at most 256 KiB; 0 when not connected
  // or unknown.
  int ReceiveLength();
  // One receive of at most `count` bytes: their number, 0 when not connected,
  // -1 when nothing is there. On a failure the error event (kind 2) and then
  // the disconnect event run inside this call, and it returns -1.
  int ReceiveBuf(void* buf, int count);

 protected:
  TCustomWinSocket(SocketOwner& owner, QObject* parent);

 private:
  friend class TClientSocket;
  friend class TServerSocket;
  enum class State { Closed, Connecting, Connected };

  void Attach(UniqueFd fd, State state, Endpoint peer = {});
  void AttachDead(Endpoint peer);
  int StartConnect(const sockaddr_in& address);
  void MarkConnected();
  void Disconnect();
  void Release();
  void StopWatching();
  void CloseDescriptor();
  void HandOver();
  void RaiseErrorEvent(TErrorEvent kind, int code);
  void Fail(TErrorEvent kind, int code);
  void ReadableNow();
  void StreamBroke(int code);
  void WritableNow();
  std::optional<qsizetype> SendNow(const char* data, qsizetype count);
  void Flush();
  void Enqueue(const char* data, qsizetype count);
  Endpoint Peer() const;

  SocketOwner& owner_;
  UniqueFd fd_;
  State state_ = State::Closed;
  bool broken_ = false;  // an error ended the stream and its descriptor is closed
  Endpoint peer_;        // from the accept or the connect call
  // Tells one connection made on this object from the next: an event handler
  // may end this connection and start another inside the call.
  std::uint64_t generation_ = 0;
  QSocketNotifier* reader_;
  QSocketNotifier* writer_;
  QByteArray queue_;  // bytes accepted by SendBuf, not yet taken by the system
  qsizetype queue_start_ = 0;
};

// A connection accepted by the server component.
class TServerClientWinSocket : public TCustomWinSocket {
 public:
  // Which client this is: 1 for the first the server accepted, counting on
  // for the server's whole life, so that a client can be told apart after
  // the list around it has changed.
  std::uint32_t Serial() const { return serial_; }

 private:
  friend class TServerSocket;
  TServerClientWinSocket(SocketOwner& owner, QObject* parent, std::uint32_t serial)
      : TCustomWinSocket(owner, parent), serial_(serial) {}
  std::uint32_t serial_;
};

}  // namespace vx
