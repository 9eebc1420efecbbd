// SPDX-License-Identifier: MIT
#pragma once

#include <netinet/in.h>

#include <QByteArray>
#include <cstdint>

#include "UniqueFd.h"

// Scripted peers on 127.0.0.1 made of plain POSIX sockets, shared by the tests
// and the benchmarks.
namespace peer {

sockaddr_in Loopback(int port);

// The local port of a socket, or with remote its peer's port; -1 on failure.
int PortOf(int fd, bool remote = false);

// One end of a TCP connection held by the test itself (a blocking socket;
// reads never wait).
class Connection {
 public:
  Connection() = default;
  explicit Connection(vx::UniqueFd fd) : fd_(std::move(fd)) {}

  // Connects to 127.0.0.1:port (blocking: the kernel completes the handshake
  // before the server accepts). Throws std::runtime_error when it cannot.
  static Connection Connect(std::uint16_t port, int receive_buffer = 0);

  int fd() const { return fd_.get(); }
  bool IsOpen() const { return static_cast<bool>(fd_); }
  std::uint16_t LocalPort() const;
  std::uint16_t RemotePort() const;
  // Sends all of data, waiting while the socket is full.
  void Send(const QByteArray& data);
  // What has arrived so far, without waiting.
  QByteArray ReadAvailable();
  // True once the other end's orderly close has arrived (data is dropped).
  bool SawEnd();
  void Close() { fd_.reset(); }
  // Closes with a reset instead of an orderly close.
  void Reset();

 private:
  vx::UniqueFd fd_;
};

// A listening socket on 127.0.0.1 with a port chosen by the system.
class Listener {
 public:
  Listener();
  std::uint16_t Port() const { return port_; }
  // A client that is waiting now, as a non-blocking socket the caller
  // closes; -1 when none is waiting.
  int Accept() const;
  // Waits up to timeout_ms for a client; an empty connection when none came.
  Connection AcceptWithin(int timeout_ms = 5000) const;
  void Close() { fd_.reset(); }

 private:
  vx::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens, kept bound while this lives:
// no one else can take it, and connecting to it is refused.
class RefusingPort {
 public:
  RefusingPort();
  std::uint16_t Port() const { return port_; }

 private:
  vx::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 that was free a moment ago and is released again, for
// a server of the test's own to open: another process could take it first.
std::uint16_t FreePort();

// A non-blocking client connection to 127.0.0.1:port, or -1 when refused.
int Connect(int port);

// Sends bytes on a socket in one call; a test failure when not all are taken.
void Send(int fd, const QByteArray& bytes);

// Everything that can be read now; sets closed when the other end closed.
QByteArray ReadNow(int fd, bool* closed = nullptr);

// Closes with a reset instead of an orderly close.
void Reset(int fd);

}  // namespace peer
