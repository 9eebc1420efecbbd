// SPDX-License-Identifier: MIT
// The window's one way into the traffic log: a change to how lines are
// written (their origin mark, a time stamp, what is announced) is made in
// WriteLog once.
#include <new>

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
  WriteLog({utf8.constData(), static_cast<std::size_t>(utf8.size())}, LineOrigin::Program, news);
}

// A received block's line is written as it stands, with no copy: it can be large.
void TForm1::AppendReceived(std::string_view line, const News& news) {
  WriteLog(line, LineOrigin::Peer, &news);
}

void TForm1::AppendReceived(std::size_t size, const std::function<void(char*)>& write,
                            const News& news) {
  if (Memo->AppendAsciiLine(size, write, LineOrigin::Peer)) Announcer->Announce(news);
}

void TForm1::WriteLog(std::string_view utf8, LineOrigin origin, const News* news) {
  Memo->AppendLineUtf8(utf8, origin);
  if (news) Announcer->Announce(*news);
}
