// SPDX-License-Identifier: MIT
#include "Peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace peer {
namespace {

// Reads errno, so call it straight after the call that failed, before another one can overwrite
// it.
[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Binds without listening: Listener goes on to listen, RefusingPort keeps the socket as it is, and
// FreePort drops it at once. Port 0 lets the kernel choose.
vx::UniqueFd BoundSocket() {
  vx::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) Fail("socket");
  const sockaddr_in address = Loopback(0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    Fail("bind");
  }
  return fd;
}

std::uint16_t BoundPort(int fd) {
  const int port = PortOf(fd);
  if (port < 0) Fail("getsockname");
  return static_cast<std::uint16_t>(port);
}

}  // namespace

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int PortOf(int fd, bool remote) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* a = reinterpret_cast<sockaddr*>(&address);
  // Both calls return 0 on success, so a nonzero result means failure.
  if (remote ? ::getpeername(fd, a, &length) : ::getsockname(fd, a, &length)) return -1;
  return ntohs(address.sin_port);
}

Connection Connection::Connect(std::uint16_t port, int receive_buffer) {
  vx::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) Fail("socket");
  // Set before connecting, because the handshake settles the window scale from the buffer size.
  if (receive_buffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  const sockaddr_in address = Loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    Fail("connect");
  }
  return Connection(std::move(fd));
}

// The socket still blocks during connect, so the result is final and not EINPROGRESS; it turns
// non-blocking only afterwards.
Connection Connection::TryConnect(int port) {
  vx::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Loopback(port);
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
    return Connection();
  }
  ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
  return Connection(std::move(fd));
}

std::uint16_t Connection::LocalPort() const {
  return BoundPort(fd_.get());
}

std::uint16_t Connection::RemotePort() const {
  const int port = PortOf(fd_.get(), true);
  if (port < 0) Fail("getpeername");
  return static_cast<std::uint16_t>(port);
}

void Connection::Send(const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    // send may take part of the data: if 6 of 10 bytes go, the next round sends 4 from offset 6.
    // MSG_NOSIGNAL makes a broken connection an EPIPE error, thrown below, where SIGPIPE would by
    // default end the process.
    const ssize_t sent = ::send(fd_.get(), data.constData() + done,
                                static_cast<size_t>(data.size() - done), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd_.get(), POLLOUT, 0};
      ::poll(&writable, 1, 1000);
      continue;
    }
    if (sent < 0) Fail("send");
    done += sent;
  }
}

QByteArray Connection::ReadAvailable(bool* closed) {
  QByteArray data;
  char buffer[65536];
  for (;;) {
    // MSG_DONTWAIT keeps this from waiting on the blocking sockets that Connect and AcceptWithin
    // make.
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) data.append(buffer, got);
    if (got == 0 && closed) *closed = true;
    if (got <= 0) return data;
  }
}

bool Connection::SawEnd() {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) return true;
    // An error other than "nothing there yet" counts as the end too, so a reset gives true.
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

void Connection::Reset() {
  // Lingering for zero seconds makes the close below drop unsent data and send a reset, so it must
  // be set first.
  const linger abort{1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  fd_.reset();
}

Listener::Listener(int receive_buffer) : fd_(BoundSocket()) {
  // Accepted sockets inherit this size from the listener, so it is set before any client can
  // connect.
  if (receive_buffer > 0) {
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  if (::listen(fd_.get(), 16) < 0) Fail("listen");
  port_ = BoundPort(fd_.get());
}

Connection Listener::Accept() const {
  return Connection(
      vx::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)));
}

Connection Listener::AcceptWithin(int timeout_ms) const {
  pollfd waiting{fd_.get(), POLLIN, 0};
  if (::poll(&waiting, 1, timeout_ms) <= 0) return Connection();
  return Connection(vx::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
}

// The thread uses the other members at once; thread_ is declared last so that they are initialised
// before it starts. The descriptor is borrowed and must stay open until the thread has ended.
Reader::Reader(int fd, int block, std::chrono::milliseconds pause, std::chrono::milliseconds bound)
    : fd_(fd), block_(block), pause_(pause), thread_([this, bound] { Run(bound); }) {}

Reader::~Reader() {
  Wait();
}

// Joining is what makes end_ and data_ readable here, as neither has a lock. A second call, such
// as the destructor's, finds nothing to join.
Reader::End Reader::Wait() {
  if (thread_.joinable()) thread_.join();
  return end_;
}

void Reader::Run(std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < bound) {
    // Blocks due by now, the first at once: with a pause of 10 ms and blocks of 1000 bytes, 25 ms
    // gives 25 / 10 + 1 = 3, so 3000 bytes less those already read. Once they are read, the sleep
    // lasts until 30 ms.
    const auto due = (Clock::now() - start) / pause_ + 1;
    const qsizetype allowed = static_cast<qsizetype>(due) * block_ - data_.size();
    if (allowed <= 0) {
      std::this_thread::sleep_until(start + due * pause_);  // pacing, not waiting for an event
      continue;
    }
    // Waiting one pause at most brings the loop back to check the bound even when the peer is
    // silent.
    if (!ReadSome(allowed, pause_)) break;
  }
  // Stored last, once data_ and end_ are final. It is also set when the bound ran out, with end_
  // still None.
  finished_.store(true);
}

bool Reader::ReadSome(qsizetype most, std::chrono::milliseconds wait) {
  pollfd readable{fd_, POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0) return true;
  QByteArray buffer(std::min<qsizetype>(most, 256 * 1024), '\0');
  const ssize_t got = ::recv(fd_, buffer.data(), static_cast<size_t>(buffer.size()), MSG_DONTWAIT);
  if (got > 0) data_.append(buffer.constData(), got);
  if (got == 0) end_ = End::Orderly;
  if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) end_ = End::Reset;
  // True means "go on": bytes came, or the error was a passing one that left end_ alone.
  return got > 0 || (got < 0 && end_ == End::None);
}

// Without a listen call the kernel refuses connections. fd_ is declared before port_, so the
// socket is bound when its port is read.
RefusingPort::RefusingPort() : fd_(BoundSocket()), port_(BoundPort(fd_.get())) {}

std::uint16_t FreePort() {
  // The temporary socket lives to the end of this expression, so the port is read before it
  // closes.
  return BoundPort(BoundSocket().get());
}

}  // namespace peer
