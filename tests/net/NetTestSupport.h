#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>

#include "SocketComponents.h"
#include "UniqueFd.h"

// Helpers shared by the socket layer's tests: scripted peers made of plain
// POSIX sockets on 127.0.0.1, a recorder of events, and process probes.
namespace vxtest {

// One end of a TCP connection held by the test itself.
class Peer {
 public:
  Peer() = default;
  explicit Peer(vx::UniqueFd fd) : fd_(std::move(fd)) {}

  // Connects to 127.0.0.1:port (blocking: the kernel completes the handshake
  // before the server accepts).
  static Peer Connect(std::uint16_t port, int receive_buffer = 0);

  int fd() const { return fd_.get(); }
  bool IsOpen() const { return static_cast<bool>(fd_); }
  std::uint16_t LocalPort() const;
  std::uint16_t RemotePort() const;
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
  // Waits for a client; an empty peer when none came in time.
  Peer Accept(int timeout_ms = 5000);

 private:
  vx::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens: kept bound so that no one else
// takes it, and connecting to it is refused.
class ClosedPort {
 public:
  ClosedPort();
  std::uint16_t Port() const { return port_; }

 private:
  vx::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A port that was free a moment ago.
std::uint16_t FreePort();

// Records the events of the components as text, and the errors that reach the
// error box as "box: <message>". Events raised inside a call the test makes
// are marked with the call's name ("close: disconnect ...").
class EventLog {
 public:
  EventLog();
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  void Watch(vx::TClientSocket& client);
  void Watch(vx::TServerSocket& server);

  template <class F>
  auto Inside(const QString& call, F&& f) {
    call_ = call;
    struct Restore {
      QString& call;
      ~Restore() { call.clear(); }
    } restore{call_};
    return f();
  }

  void Add(const QString& event);

  QStringList events;
  QByteArray received;      // everything the read handlers received
  bool clear_codes = true;  // the error handler sets the code to 0, as the window does
  std::function<void(vx::TCustomWinSocket*)> on_read;  // replaces the default read handler

 private:
  void Read(vx::TCustomWinSocket* socket);
  QString call_;
};

// "address:port" of the connection's peer.
QString Remote(const vx::TCustomWinSocket* socket);

// The message of the vx::Exception that f raises; "no error" when none.
QString ErrorOf(const std::function<void()>& f);

// The message the socket layer gives for a failing call.
QString ApiMessage(const char* operation, int code);

int OpenDescriptors();
std::chrono::milliseconds CpuTime();

// Process time spent while the event loop runs for `window` doing nothing else.
std::chrono::milliseconds CpuTimeWhileIdle(std::chrono::milliseconds window);

// Lowers the soft descriptor limit so that only `spare` new descriptors can
// be made; restores the old limit when it goes.
class DescriptorsExhausted {
 public:
  explicit DescriptorsExhausted(int spare = 0);
  ~DescriptorsExhausted();
  void Restore();

 private:
  std::uint64_t old_limit_;
  bool restored_ = false;
};

}  // namespace vxtest
