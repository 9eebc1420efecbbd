// The window's connection handling: the Connect button, the socket events,
// and sending and receiving.
#include <memory>

#include "IntegerField.h"
#include "Unit1.h"

namespace {

QString Address(const QString& address, int port) {
  return address + u':' + QString::number(port);
}

QString ErrorLabel(int kind) {
  switch (kind) {
    case vx::eeGeneral:
      return QStringLiteral("Other");
    case vx::eeSend:
      return QStringLiteral("Send");
    case vx::eeReceive:
      return QStringLiteral("Receive");
    case vx::eeConnect:
      return QStringLiteral("Connect");
    case vx::eeDisconnect:
      return QStringLiteral("Disconnect");
    default:
      return QStringLiteral("Unknown");
  }
}

// Log text for a rendered block: Text mode passes the peer's bytes through and
// is read as UTF-8, the system's code page; the other modes are plain ASCII.
QString LogText(const char* text, std::size_t length, codec::DisplayMode mode) {
  const auto size = static_cast<qsizetype>(length);
  if (mode == codec::DisplayMode::Text) return QString::fromUtf8(text, size);
  return QString::fromLatin1(text, size);
}

}  // namespace

void TForm1::CreateSockets() {
  ClientSocket = new vx::TClientSocket(this);
  ClientSocket->OnConnect = [this](QObject* s, vx::TCustomWinSocket* c) {
    ClientSocketConnect(s, c);
  };
  ClientSocket->OnDisconnect = [this](QObject* s, vx::TCustomWinSocket* c) {
    ClientSocketDisconnect(s, c);
  };
  ClientSocket->OnRead = [this](QObject* s, vx::TCustomWinSocket* c) { ClientSocketRead(s, c); };
  ClientSocket->OnError = [this](QObject* s, vx::TCustomWinSocket* c, vx::TErrorEvent e,
                                 int& code) { ClientSocketError(s, c, e, code); };
  ServerSocket = new vx::TServerSocket(this);
  ServerSocket->OnClientConnect = [this](QObject* s, vx::TCustomWinSocket* c) {
    ServerSocketClientConnect(s, c);
  };
  ServerSocket->OnClientDisconnect = [this](QObject* s, vx::TCustomWinSocket* c) {
    ServerSocketClientDisconnect(s, c);
  };
  ServerSocket->OnClientRead = ClientSocket->OnRead;
  ServerSocket->OnClientError = ClientSocket->OnError;
}

void TForm1::ButtonConnectClick() {
  if (ServerMode()) {
    if (ServerSocket->Active()) {
      ServerSocket->Close();
      SetConnectState(QStringLiteral("&Connect"), true);
      SetSendEnabled(false);
      AppendLine(QStringLiteral("ServerClosed: Port=") + QString::number(ServerSocket->Port()));
    } else {
      ServerSocket->SetPort(vx::StrToInt(EditPort->text()));
      ServerSocket->Open();
      SetConnectState(QStringLiteral("Dis&Connect"), false);
      AppendLine(QStringLiteral("ServerOpen: Port=") + QString::number(ServerSocket->Port()));
    }
  } else if (ClientSocket->Active()) {
    ClientSocket->Close();
    SetConnectState(QStringLiteral("&Connect"), true);
    SetSendEnabled(false);
  } else {
    ClientSocket->SetHost(EditServer->text());
    ClientSocket->SetPort(vx::StrToInt(EditPort->text()));
    ClientSocket->Open();
  }
}

void TForm1::ClientSocketConnect(QObject*, vx::TCustomWinSocket* Socket) {
  SetConnectState(QStringLiteral("Dis&connect"), false);
  SetSendEnabled(true);
  AppendLine(QStringLiteral("Connected: ") + Address(Socket->LocalAddress(), Socket->LocalPort()) +
             QStringLiteral(" -> ") + Address(Socket->RemoteAddress(), Socket->RemotePort()));
  AppendLine(QString());
  FocusSendLine();
}

void TForm1::ClientSocketDisconnect(QObject*, vx::TCustomWinSocket* Socket) {
  SetConnectState(QStringLiteral("&Connect"), true);
  SetSendEnabled(false);
  AppendLine(QStringLiteral("Disconnected: ") +
             Address(Socket->RemoteAddress(), Socket->RemotePort()));
  AppendLine(QString());
}

void TForm1::ServerSocketClientConnect(QObject*, vx::TCustomWinSocket* Socket) {
  AppendLine(QStringLiteral("Accepted: ") + Address(Socket->RemoteAddress(), Socket->RemotePort()));
  AppendLine(QString());
  SetSendEnabled(true);
  FocusSendLine();
}

void TForm1::ServerSocketClientDisconnect(QObject*, vx::TCustomWinSocket* Socket) {
  AppendLine(QStringLiteral("Disconnected: ") +
             Address(Socket->RemoteAddress(), Socket->RemotePort()));
  AppendLine(QString());
}

// Socket errors reach the user only as log lines: the code is cleared so that
// the socket layer raises nothing of its own.
void TForm1::ClientSocketError(QObject*, vx::TCustomWinSocket*, vx::TErrorEvent ErrorEvent,
                               int& ErrorCode) {
  AppendLine(QStringLiteral("Error ") + QString::number(ErrorCode) + u' ' + ErrorLabel(ErrorEvent));
  ErrorCode = 0;
}

// Sends the decoded line to the server, or to the accepted connection whose
// number is typed; any failure here sends nothing (more) and is not shown.
void TForm1::SendDecodedLine() {
  const QByteArray typed = Edit->text().toUtf8();
  const auto bytes = codec::DecodeSendLine(std::string_view(typed.constData(), typed.size()));
  if (!bytes) return;
  const int count = static_cast<int>(bytes->size());
  if (ServerMode()) {
    ServerSocket->Connections(vx::StrToInt(EditNo->text()))->SendBuf(bytes->data(), count);
  } else {
    ClientSocket->Socket()->SendBuf(bytes->data(), count);
  }
}

void TForm1::ButtonSendClick() {
  try {
    SendDecodedLine();
  } catch (const std::exception&) {
    // Dropped: the line is still echoed and the field cleared.
  }
  AppendLine(QStringLiteral("<L> ") + Edit->text());
  Edit->clear();
}

void TForm1::ClientSocketRead(QObject*, vx::TCustomWinSocket* Socket) {
  const int waiting = std::max(Socket->ReceiveLength(), 0);
  const auto block = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(waiting));
  const auto text =
      std::make_unique_for_overwrite<char[]>(4 * static_cast<std::size_t>(waiting) + 1);
  try {
    const int received = Socket->ReceiveBuf(block.get(), waiting);
    if (received < 0) return;
    const codec::DisplayMode mode = DisplayMode();
    const std::size_t length = codec::RenderReceivedBlockInto(
        std::string_view(block.get(), static_cast<std::size_t>(received)), mode, text.get());
    AppendLine(QStringLiteral("<R> ") + LogText(text.get(), length, mode));
  } catch (const std::exception&) {
    // Dropped without a message, like a failed send.
  }
}
