// SPDX-License-Identifier: MIT
#pragma once

#include <netinet/in.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "UniqueFd.h"

// Scripted peers on 127.0.0.1 made of plain POSIX sockets, shared by the tests
// and the benchmarks.
namespace peer {

sockaddr_in Loopback(int port);

// The local port of a socket, or with remote its peer's port; -1 on failure.
int PortOf(int fd, bool remote = false);

// One end of a TCP connection held by the test itself; closed when it goes.
// Reads never wait; sends wait while the socket is full.
class Connection {
 public:
  Connection() = default;
  explicit Connection(vx::UniqueFd fd) : fd_(std::move(fd)) {}

  // Connects to 127.0.0.1:port (blocking: the kernel completes the handshake
  // before the server accepts). Throws std::runtime_error when it cannot.
  static Connection Connect(std::uint16_t port, int receive_buffer = 0);
  // The same, but non-blocking, and an empty connection when it cannot
  // (refused, or no descriptor to be had).
  static Connection TryConnect(int port);

  int fd() const { return fd_.get(); }
  bool IsOpen() const { return static_cast<bool>(fd_); }
  std::uint16_t LocalPort() const;
  std::uint16_t RemotePort() const;
  // Sends all of data, waiting while the socket is full.
  void Send(const QByteArray& data);
  // What has arrived so far, without waiting; sets closed once the other
  // end's orderly close has arrived.
  QByteArray ReadAvailable(bool* closed = nullptr);
  // True once the other end's orderly close has arrived (data is dropped).
  bool SawEnd();
  void Close() { fd_.reset(); }
  // Closes with a reset instead of an orderly close.
  void Reset();
  // Hands the descriptor over to the caller, who closes it.
  int Release() { return fd_.release(); }

 private:
  vx::UniqueFd fd_;
};

// A listening socket on 127.0.0.1 with a port chosen by the system; with a
// receive buffer, its connections take only that much at a time.
class Listener {
 public:
  explicit Listener(int receive_buffer = 0);
  std::uint16_t Port() const { return port_; }
  // A client that is waiting now; an empty connection when none is.
  Connection Accept() const;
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

// Reads a connection to its end on a thread of its own, so that a busy or
// slow event loop under test never starves the reader: `block` bytes every
// `pause` at most, on average (a late wake-up catches up), until the other
// end closes or resets the connection, or `bound` has passed.
class Reader {
 public:
  enum class End { Orderly, Reset, None };

  Reader(int fd, int block, std::chrono::milliseconds pause,
         std::chrono::milliseconds bound = std::chrono::seconds(20));
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool Finished() const { return finished_.load(); }
  // Waits for the end; what arrived is then in Data().
  End Wait();
  const QByteArray& Data() const { return data_; }

 private:
  void Run(std::chrono::milliseconds bound);
  // Reads at most `most` bytes once the socket is readable, waiting `wait`
  // at most; false once the connection has ended (end_ says how).
  bool ReadSome(qsizetype most, std::chrono::milliseconds wait);

  int fd_;
  int block_;
  std::chrono::milliseconds pause_;
  QByteArray data_;
  End end_ = End::None;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// A port of 127.0.0.1 that was free a moment ago and is released again, for
// a server of the test's own to open: another process could take it first.
std::uint16_t FreePort();

}  // namespace peer
