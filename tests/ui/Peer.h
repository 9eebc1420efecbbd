#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QTest>

// A scripted peer on 127.0.0.1 made of plain non-blocking sockets, so that the
// test can wait for it with the event loop running.
namespace peer {

inline sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

inline int PortOf(int fd, bool remote = false) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  if (remote ? getpeername(fd, a, &len) : getsockname(fd, a, &len)) return -1;
  return ntohs(addr.sin_port);
}

// A listening socket on an ephemeral port of 127.0.0.1.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
  }
  ~Listener() { Close(); }
  int Port() const { return PortOf(fd_); }
  // An accepted connection, or -1 when none is waiting.
  int Accept() const { return accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A port on 127.0.0.1 with nothing listening on it.
inline int ClosedPort() {
  Listener listener;
  return listener.Port();
}

// A non-blocking client connection to 127.0.0.1:port.
inline int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

inline void Send(int fd, const QByteArray& bytes) {
  QCOMPARE_EQ(::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
}

// Everything that can be read now; sets closed when the other end closed.
inline QByteArray ReadNow(int fd, bool* closed = nullptr) {
  QByteArray data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) data.append(buf, n);
    if (n == 0 && closed) *closed = true;
    if (n <= 0) return data;
  }
}

// Closes with a reset instead of an orderly close.
inline void Reset(int fd) {
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

}  // namespace peer
