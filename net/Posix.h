// SPDX-License-Identifier: MIT
#pragma once

#include <netinet/in.h>

#include <QString>
#include <cstdint>
#include <optional>

#include "UniqueFd.h"

// Thin helpers over the POSIX socket calls. They report failures as errno
// values; nothing here raises.
namespace vx {

// The TCP port for a port setting: the setting modulo 65536 (the low 16 bits,
// which is the same as ((v % 65536) + 65536) % 65536 for negative settings too).
std::uint16_t TcpPort(int setting);

// True when errno `code` means "try again later" rather than a failure.
bool IsTransient(int code);

// A new non-blocking, close-on-exec IPv4 TCP socket; empty on failure.
UniqueFd NewTcpSocket();

sockaddr_in Ipv4Address(in_addr_t address, std::uint16_t port);

struct Endpoint {
  QString address;
  int port = 0;
};

// The dotted address and port of an IPv4 socket address.
Endpoint EndpointOf(const sockaddr_in& address);

// An IPv4 end in 8 bytes, for what is kept of many connections.
struct PackedEndpoint {
  in_addr_t address = 0;  // network byte order
  std::uint16_t port = 0;
};

// Packs the end of a connection that was made (its address is dotted IPv4).
PackedEndpoint Pack(const Endpoint& end);
Endpoint Unpack(const PackedEndpoint& end);

// The socket's own end; nullopt with errno set on failure.
std::optional<Endpoint> LocalEnd(int fd);

// Takes a waiting client from a listening socket as a non-blocking,
// close-on-exec socket, and where it came from; empty with errno set on failure.
UniqueFd AcceptClient(int listener, Endpoint& peer);

// Bytes sent but not yet acknowledged by the peer, or not yet sent; 0 when unknown.
int BytesUnsent(int fd);

// The result of a non-blocking connect: 0 or the errno it ended with.
int ConnectResult(int fd);

// True when a read (or an accept) would not wait now.
bool IsReadable(int fd);

// The process's soft limit on open descriptors; INT_MAX when there is none.
int OpenFileLimit();

// Bytes that can be read now; 0 when the query fails.
int BytesWaiting(int fd);

}  // namespace vx
