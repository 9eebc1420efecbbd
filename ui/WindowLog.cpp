// SPDX-License-Identifier: MIT
// The window's one way into the traffic log: a change to how lines are
// written (their origin mark, the client that sent them, a time stamp, what is
// announced) is made in WriteLog once.
#include <new>

#include "SocketComponents.h"
#include "Unit1.h"

void TForm1::AppendLine(const QString& text) {
  WriteText(text, Heard::Quietly);
}

void TForm1::AppendNews(const QString& text) {
  WriteText(text, Heard::Aloud);
}

// A line that cannot even be converted for want of memory is counted in the
// log's "Released: " line instead of being lost without a word.
void TForm1::WriteText(const QString& text, Heard heard) {
  QByteArray utf8;
  try {
    utf8 = text.toUtf8();
  } catch (const std::bad_alloc&) {
    Memo->NoteLost(static_cast<std::size_t>(text.size()));
    return;
  }
  WriteLog({.text = {utf8.constData(), static_cast<std::size_t>(utf8.size())}}, LineOrigin::Program,
           heard);
}

// A received block's line is written as it stands, with no copy: it can be large.
void TForm1::AppendReceived(std::string_view line, LineMark mark) {
  WriteLog({.text = line}, LineOrigin::Peer, Heard::Aloud, mark);
}

void TForm1::AppendReceived(std::size_t size, const std::function<void(char*)>& write,
                            LineMark mark) {
  WriteLog({.text = {}, .size = size, .write = &write}, LineOrigin::Peer, Heard::Aloud, mark);
}

// An in-place line is announced from where it was stored, and only if it was.
void TForm1::WriteLog(LogText line, LineOrigin origin, Heard heard, LineMark mark) {
  if (line.write) {
    if (!Memo->AppendAsciiLine(line.size, *line.write, origin, mark)) return;
    if (heard == Heard::Aloud) Announcer->Announce(Memo->Content().Line(Memo->LineCount() - 1));
    return;
  }
  Memo->AppendLineUtf8(line.text, origin, mark);
  if (heard == Heard::Aloud) Announcer->Announce(line.text);
}

// The connection leaves the server's list before it is destroyed, so the log
// is drawn again once the numbers of the clients after it have moved down.
void TForm1::NoteAcceptedClient(vx::TCustomWinSocket* Socket) {
  connect(Socket, &QObject::destroyed, Memo, &TrafficLog::SendersMoved);
  Memo->SetSenderPlace([this](std::uint32_t sender) { return SenderPlace(sender); });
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
