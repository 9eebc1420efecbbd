// SPDX-License-Identifier: MIT
// The window's one way into the traffic log: a change to how lines are
// written (their origin mark, the client that sent them, a time stamp, what is
// announced) is made in WriteLog once.
#include <new>

#include "SocketComponents.h"
#include "Unit1.h"

void TForm1::AppendLine(const QString& text) {
  WriteText(text, nullptr);
}

void TForm1::AppendNews(const QString& text, const News& news) {
  WriteText(text, &news);
}

// A line that cannot even be converted for want of memory is counted in the
// log's "Released: " line instead of being lost without a word.
void TForm1::WriteText(const QString& text, const News* news) {
  QByteArray utf8;
  try {
    utf8 = text.toUtf8();
  } catch (const std::bad_alloc&) {
    Memo->NoteLost(static_cast<std::size_t>(text.size()));
    return;
  }
  WriteLog({.text = {utf8.constData(), static_cast<std::size_t>(utf8.size())}}, LineOrigin::Program,
           news);
}

// A received block's line is written as it stands, with no copy: it can be large.
void TForm1::AppendReceived(std::string_view line, const News& news, LineMark mark) {
  WriteLog({.text = line}, LineOrigin::Peer, &news, mark);
}

void TForm1::AppendBlock(const News& news, LineMark mark) {
  WriteLog({.text = {}, .block = true}, LineOrigin::Peer, &news, mark);
}

// A block is announced only if it was stored.
void TForm1::WriteLog(LogText line, LineOrigin origin, const News* news, LineMark mark) {
  if (line.block) {
    if (!Memo->AppendBlock(news->bytes, news->mode, mark)) return;
  } else {
    Memo->AppendLineUtf8(line.text, origin, mark);
  }
  if (news) Announcer->Announce(*news);
}

// The connection leaves the server's list before it is destroyed, so the log
// is drawn again once the numbers of the clients after it have moved down.
void TForm1::NoteAcceptedClient(vx::TCustomWinSocket* Socket) {
  connect(Socket, &QObject::destroyed, Memo, &TrafficLog::SendersMoved);
}

// Only an accepted client has a mark: the server's serial of it.
LineMark TForm1::SenderMark(vx::TCustomWinSocket* Socket) const {
  const auto* client = dynamic_cast<const vx::TServerClientWinSocket*>(Socket);
  return {client ? client->Serial() : 0, 0};
}

// The client's place in the server's list now; -1 once it has left the list
// (a client that reset its connection keeps its place until it is closed).
int TForm1::SenderPlace(std::uint32_t sender) const {
  return ServerSocket->PlaceOf(sender);
}
