// SPDX-License-Identifier: MIT
// The window's connection handling: the Connect button, the socket events,
// and sending and receiving.
#include <algorithm>
#include <functional>
#include <memory>
#include <new>

#include "IntegerField.h"
#include "SocketComponents.h"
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

}  // namespace

// The two socket components and the handler bound to each of their events:
// a component calls the handler directly, inside its own call when the event
// comes from one the program made (a close, a failing send or receive).
void TForm1::CreateSockets() {
  ClientSocket = new vx::TClientSocket(this);
  ClientSocket->OnConnect = std::bind_front(&TForm1::ClientSocketConnect, this);
  ClientSocket->OnDisconnect = std::bind_front(&TForm1::ClientSocketDisconnect, this);
  ClientSocket->OnRead = std::bind_front(&TForm1::ClientSocketRead, this);
  ClientSocket->OnError = std::bind_front(&TForm1::ClientSocketError, this);
  ServerSocket = new vx::TServerSocket(this);
  ServerSocket->OnClientConnect = std::bind_front(&TForm1::ServerSocketClientConnect, this);
  ServerSocket->OnClientDisconnect = std::bind_front(&TForm1::ServerSocketClientDisconnect, this);
  ServerSocket->OnClientRead = std::bind_front(&TForm1::ClientSocketRead, this);
  ServerSocket->OnClientError = std::bind_front(&TForm1::ClientSocketError, this);
  Memo->SetSenderPlace([this](std::uint32_t sender) { return SenderPlace(sender); });
}

// The client's connection has no mark, and no place: News::kNoClient.
int TForm1::ClientNumber(vx::TCustomWinSocket* socket) const {
  return SenderPlace(SenderMark(socket).sender);
}

void TForm1::ButtonConnectClick() {
  if (ServerMode()) {
    if (ServerSocket->Active()) {
      ServerSocket->Close();
      SetConnectState(QStringLiteral("&Connect"), true);
      SetSendEnabled(false);
      AppendNews(QStringLiteral("ServerClosed: Port=") + QString::number(ServerSocket->Port()),
                 {.kind = News::Kind::ServerClosed, .port = ServerSocket->Port()});
    } else {
      ServerSocket->SetPort(vx::StrToInt(EditPort->text()));
      ServerSocket->Open();
      SetConnectState(QStringLiteral("Dis&Connect"), false);
      AppendNews(QStringLiteral("ServerOpen: Port=") + QString::number(ServerSocket->Port()),
                 {.kind = News::Kind::ServerOpen, .port = ServerSocket->Port()});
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
  AppendNews(QStringLiteral("Connected: ") + Address(Socket->LocalAddress(), Socket->LocalPort()) +
                 QStringLiteral(" -> ") + Address(Socket->RemoteAddress(), Socket->RemotePort()),
             {.kind = News::Kind::Connected,
              .address = Socket->RemoteAddress(),
              .port = Socket->RemotePort()});
  AppendLine(QString());
  FocusSendLine();
}

void TForm1::ClientSocketDisconnect(QObject*, vx::TCustomWinSocket* Socket) {
  SetConnectState(QStringLiteral("&Connect"), true);
  SetSendEnabled(false);
  AppendNews(
      QStringLiteral("Disconnected: ") + Address(Socket->RemoteAddress(), Socket->RemotePort()),
      {.kind = News::Kind::Disconnected});
  AppendLine(QString());
}

void TForm1::ServerSocketClientConnect(QObject*, vx::TCustomWinSocket* Socket) {
  NoteAcceptedClient(Socket);
  AppendNews(QStringLiteral("Accepted: ") + Address(Socket->RemoteAddress(), Socket->RemotePort()),
             {.kind = News::Kind::Accepted, .client = ClientNumber(Socket)});
  AppendLine(QString());
  SetSendEnabled(true);
  FocusSendLine();
}

void TForm1::ServerSocketClientDisconnect(QObject*, vx::TCustomWinSocket* Socket) {
  AppendNews(
      QStringLiteral("Disconnected: ") + Address(Socket->RemoteAddress(), Socket->RemotePort()),
      {.kind = News::Kind::Disconnected, .client = ClientNumber(Socket)});
  AppendLine(QString());
}

// Socket errors reach the user only as log lines: the code is cleared so that
// the socket layer raises nothing of its own.
void TForm1::ClientSocketError(QObject*, vx::TCustomWinSocket* Socket, vx::TErrorEvent ErrorEvent,
                               int& ErrorCode) {
  const QString label = ErrorLabel(ErrorEvent);
  AppendNews(QStringLiteral("Error ") + QString::number(ErrorCode) + u' ' + label,
             {.kind = News::Kind::Error,
              .client = ClientNumber(Socket),
              .label = label,
              .code = ErrorCode});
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
  try {
    AppendLine(QStringLiteral("<L> ") + Edit->text());
  } catch (const std::bad_alloc&) {
    Memo->NoteLost(4 + static_cast<std::size_t>(Edit->text().size()));
  }
  // Set, not cleared by an edit: no undo history keeps the sent line.
  Edit->setText(QString());
}

namespace {

// What is read at once when memory for all that is waiting cannot be had; the
// rest stays in the socket for the next read event.
constexpr std::size_t kSmallRead = 64 * 1024;
// What one read event takes at most: the rest is read on the next turn of
// the event loop, so that keys, paints and other clients are not kept waiting
// behind a flood. The buffer for it is kept between reads.
constexpr std::size_t kMostRead = std::size_t{1} << 20;

// Receives at most `count` bytes and writes them as one "<R> " line, rendered
// in the display mode checked now straight behind the prefix. Text mode
// passes the peer's bytes up to the first zero byte through, and the log
// reads them as UTF-8, the system's code page. Bin and Normal mode's blocks
// are kept as they arrived and rendered when shown. The lines are marked with
// the client that sent them and with the bytes that Text mode cut off.
void ReceiveBlock(TForm1& form, vx::TCustomWinSocket* socket, std::size_t count) {
  static constexpr std::string_view kPrefix = TrafficLogText::kBlockPrefix;
  const codec::DisplayMode mode = form.DisplayMode();
  // Read behind room for the prefix, which Text mode's line starts with.
  char* const line = form.ReadBuffer(kPrefix.size() + count);
  char* const block = line + kPrefix.size();
  const int received = socket->ReceiveBuf(block, static_cast<int>(count));
  if (received < 0) return;
  const std::string_view bytes(block, static_cast<std::size_t>(received));
  LineMark mark = form.SenderMark(socket);
  const News news{.client = form.ClientNumber(socket), .bytes = bytes, .mode = mode};
  if (mode != codec::DisplayMode::Text) {
    form.AppendBlock(news, mark);
    return;
  }
  const std::size_t length = codec::RenderedLength(bytes, mode);
  kPrefix.copy(line, kPrefix.size());
  mark.cut = static_cast<std::uint32_t>(bytes.size() - length);
  form.AppendReceived(std::string_view(line, kPrefix.size() + length), news, mark);
}

}  // namespace

// Reads are at most kMostRead bytes, so the buffer only grows, to that and
// the prefix; the old one is freed first, as memory may be short.
char* TForm1::ReadBuffer(std::size_t size) {
  if (size > readCapacity_) {
    readBuffer_.reset();
    readCapacity_ = 0;
    readBuffer_ = std::make_unique_for_overwrite<char[]>(size);
    readCapacity_ = size;
  }
  return readBuffer_.get();
}

// Reads what is waiting on the connection and logs it as one "<R> " line.
// Failures are dropped without a message, like a failed send.
void TForm1::ClientSocketRead(QObject*, vx::TCustomWinSocket* Socket) {
  const auto waiting =
      std::min(static_cast<std::size_t>(std::max(Socket->ReceiveLength(), 0)), kMostRead);
  try {
    ReceiveBlock(*this, Socket, waiting);
  } catch (const std::bad_alloc&) {
    try {
      ReceiveBlock(*this, Socket, std::min(waiting, kSmallRead));
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
  }
}
