// SPDX-License-Identifier: MIT
#include "Posix.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vx {
// Wraps the socket calls in small functions that give back plain values, empty descriptors or
// errno codes. Binary addresses stay in network order, while ports are in host order everywhere
// except inside sockaddr_in, so Ipv4Address and EndpointOf convert them. TcpPort keeps the low 16
// bits: 65537 gives 1 and -1 gives 65535.
std::uint16_t TcpPort(int setting) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(setting) & 0xFFFFu);
}

bool IsTransient(int code) {
  return code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

UniqueFd NewTcpSocket() {
  return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

sockaddr_in Ipv4Address(in_addr_t address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = address;
  result.sin_port = htons(port);
  return result;
}

Endpoint EndpointOf(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return Endpoint{QString::fromLatin1(text), ntohs(address.sin_port)};
}

PackedEndpoint Pack(const Endpoint& end) {
  PackedEndpoint packed{0, static_cast<std::uint16_t>(end.port)};
  inet_pton(AF_INET, end.address.toLatin1().constData(), &packed.address);
  return packed;
}

Endpoint Unpack(const PackedEndpoint& end) {
  return EndpointOf(Ipv4Address(end.address, end.port));
}

std::optional<Endpoint> LocalEnd(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return std::nullopt;
  // The call can succeed on a socket of another family, whose bytes must not be read as IPv4. No
  // call failed here, so errno is set by hand.
  if (address.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return std::nullopt;
  }
  return EndpointOf(address);
}

UniqueFd AcceptClient(int listener, Endpoint& peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                        SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (fd) peer = EndpointOf(address);
  return fd;
}

int ConnectResult(int fd) {
  int code = 0;
  socklen_t length = sizeof code;
  // Reading SO_ERROR also clears it, so a second call after the same failed connect would return
  // 0.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) < 0) return errno;
  return code;
}

int BytesWaiting(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) < 0) return 0;
  return count;
}

bool IsReadable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  // The zero timeout makes poll return at once. An error reported without POLLIN counts as not
  // readable.
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

int OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
  // Clamped before the cast, because rlim_t can hold limits that do not fit in an int.
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

int BytesUnsent(int fd) {
  int count = 0;
  if (::ioctl(fd, SIOCOUTQ, &count) < 0) return 0;
  return count;
}

}  // namespace vx
