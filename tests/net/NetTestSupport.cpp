// SPDX-License-Identifier: MIT
#include "NetTestSupport.h"

#include <QTest>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Dispatch.h"

namespace vxtest {
namespace {

// Turns the socket components' events into lines of text that a test can compare as one list.
// Watch installs handlers that pass each event to Add, which puts the name of the call in progress
// in front, while the read handlers also collect the received bytes. The handlers and the
// exception sink capture the log, so it has to outlive the components it watches. The free
// functions give the texts to compare with.
QString KindAndCode(int kind, int code) {
  return QString::number(kind) + " " + QString::number(code);
}

}  // namespace

EventLog::EventLog() {
  vx::SetExceptionSink([this](const vx::Exception& e) { Add("box: " + e.message()); });
}

// Removes the sink, which would otherwise keep a pointer to the destroyed log.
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
  // A failed or empty receive adds nothing, and a short one adds only the bytes that came.
  if (got > 0) received += block.left(got);
}

void EventLog::Watch(vx::TClientSocket& client) {
  client.OnConnect = [this, &client](QObject*, vx::TCustomWinSocket* s) {
    // Active is read during the event, so the line records the state a handler sees.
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
    // The code is a reference: its value on return tells the component whether to raise the error.
    if (clear_codes) code = 0;
  };
}

void EventLog::Watch(vx::TServerSocket& server) {
  // Searches the list at the time of the event, showing whether the connection is still in it;
  // "none" when it is not.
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

// Other exception types pass through to the test.
QString ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const vx::Exception& e) {
    return e.message();
  }
  return QStringLiteral("no error");
}

QString ApiMessage(const char* operation, int code) {
  // One arg call with three texts replaces them together, so a percent sign in the system's
  // message is not taken for a place marker.
  return QStringLiteral("'%1' API でWindows ソケットエラー: %2 (%3)")
      .arg(QString::fromLatin1(operation), QString::fromLocal8Bit(std::strerror(code)),
           QString::number(code));
}

}  // namespace vxtest
