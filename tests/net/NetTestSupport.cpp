#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <QTest>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Dispatch.h"

namespace vxtest {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

vx::UniqueFd BoundSocket() {
  vx::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) Fail("socket");
  const sockaddr_in address = Loopback(0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    Fail("bind");
  }
  return fd;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) Fail("getsockname");
  return ntohs(address.sin_port);
}

QString KindAndCode(int kind, int code) {
  return QString::number(kind) + " " + QString::number(code);
}

}  // namespace

Peer Peer::Connect(std::uint16_t port, int receive_buffer) {
  vx::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) Fail("socket");
  if (receive_buffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  const sockaddr_in address = Loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    Fail("connect");
  }
  return Peer(std::move(fd));
}

std::uint16_t Peer::LocalPort() const {
  return PortOf(fd_.get());
}

std::uint16_t Peer::RemotePort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    Fail("getpeername");
  }
  return ntohs(address.sin_port);
}

void Peer::Send(const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t sent = ::send(fd_.get(), data.constData() + done,
                                static_cast<size_t>(data.size() - done), MSG_NOSIGNAL);
    if (sent < 0) Fail("send");
    done += sent;
  }
}

QByteArray Peer::ReadAvailable() {
  QByteArray data;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) break;
    data.append(buffer, got);
  }
  return data;
}

bool Peer::SawEnd() {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

void Peer::Reset() {
  const linger abort{1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  fd_.reset();
}

Listener::Listener() : fd_(BoundSocket()) {
  if (::listen(fd_.get(), 16) < 0) Fail("listen");
  port_ = PortOf(fd_.get());
}

Peer Listener::Accept(int timeout_ms) {
  pollfd waiting{fd_.get(), POLLIN, 0};
  if (::poll(&waiting, 1, timeout_ms) <= 0) return Peer();
  return Peer(vx::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
}

ClosedPort::ClosedPort() : fd_(BoundSocket()), port_(PortOf(fd_.get())) {}

std::uint16_t FreePort() {
  return PortOf(BoundSocket().get());
}

EventLog::EventLog() {
  vx::SetExceptionSink([this](const vx::Exception& e) { Add("box: " + e.message()); });
}

EventLog::~EventLog() {
  vx::SetExceptionSink(nullptr);
}

void EventLog::Add(const QString& event) {
  events << (call_.isEmpty() ? event : call_ + ": " + event);
}

void EventLog::Read(vx::TCustomWinSocket* socket) {
  if (on_read) return on_read(socket);
  const int waiting = socket->ReceiveLength();
  QByteArray block(waiting, '\0');
  const int got = socket->ReceiveBuf(block.data(), waiting);
  if (got > 0) received += block.left(got);
}

void EventLog::Watch(vx::TClientSocket& client) {
  client.OnConnect = [this, &client](QObject*, vx::TCustomWinSocket* s) {
    Add("connect " + Remote(s) + " active=" + QString::number(client.Active()));
  };
  client.OnDisconnect = [this, &client](QObject*, vx::TCustomWinSocket* s) {
    Add("disconnect " + Remote(s) + " active=" + QString::number(client.Active()));
  };
  client.OnRead = [this](QObject*, vx::TCustomWinSocket* s) {
    Add("read");
    Read(s);
  };
  client.OnError = [this](QObject*, vx::TCustomWinSocket*, vx::TErrorEvent kind, int& code) {
    Add("error " + KindAndCode(kind, code));
    if (clear_codes) code = 0;
  };
}

void EventLog::Watch(vx::TServerSocket& server) {
  const auto place = [&server](vx::TCustomWinSocket* s) {
    for (int k = 0; k < server.ActiveConnections(); ++k) {
      if (server.Connections(k) == s) return QString::number(k);
    }
    return QStringLiteral("none");
  };
  server.OnClientConnect = [this, &server, place](QObject*, vx::TCustomWinSocket* s) {
    Add("client connect " + Remote(s) + " at=" + place(s) +
        " count=" + QString::number(server.ActiveConnections()));
  };
  server.OnClientDisconnect = [this, &server, place](QObject*, vx::TCustomWinSocket* s) {
    Add("client disconnect " + Remote(s) + " at=" + place(s) +
        " count=" + QString::number(server.ActiveConnections()));
  };
  server.OnClientRead = [this](QObject*, vx::TCustomWinSocket* s) {
    Add("client read");
    Read(s);
  };
  server.OnClientError = [this](QObject*, vx::TCustomWinSocket*, vx::TErrorEvent kind, int& code) {
    Add("client error " + KindAndCode(kind, code));
    if (clear_codes) code = 0;
  };
}

QString Remote(const vx::TCustomWinSocket* socket) {
  return socket->RemoteAddress() + ":" + QString::number(socket->RemotePort());
}

QString ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const vx::Exception& e) {
    return e.message();
  }
  return QStringLiteral("no error");
}

QString ApiMessage(const char* operation, int code) {
  return QStringLiteral("'%1' API でWindows ソケットエラー: %2 (%3)")
      .arg(QString::fromLatin1(operation), QString::fromLocal8Bit(std::strerror(code)),
           QString::number(code));
}

int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) Fail("opendir");
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

std::chrono::milliseconds CpuTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000);
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::chrono::milliseconds CpuTimeWhileIdle(std::chrono::milliseconds window) {
  const auto before = CpuTime();
  QTest::qWait(static_cast<int>(window.count()));
  return CpuTime() - before;
}

DescriptorsExhausted::DescriptorsExhausted(int spare) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  old_limit_ = limit.rlim_cur;
  int below = 0;
  for (int free = 0; free <= spare; ++below) {
    if (::fcntl(below, F_GETFD) < 0) ++free;
  }
  limit.rlim_cur = static_cast<rlim_t>(below - 1);
  if (::setrlimit(RLIMIT_NOFILE, &limit) < 0) Fail("setrlimit");
}

DescriptorsExhausted::~DescriptorsExhausted() {
  Restore();
}

void DescriptorsExhausted::Restore() {
  if (std::exchange(restored_, true)) return;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(old_limit_);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vxtest
