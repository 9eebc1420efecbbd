// SPDX-License-Identifier: MIT
// The window's one way into the traffic log: a change to how lines are
// written (their origin mark, a time stamp) is made in WriteLog once.
#include <new>

#include "Unit1.h"

// A line that cannot even be converted for want of memory is counted in the
// log's "Released: " line instead of being lost without a word.
void TForm1::AppendLine(const QString& text) {
  QByteArray utf8;
  try {
    utf8 = text.toUtf8();
  } catch (const std::bad_alloc&) {
    Memo->NoteLost(static_cast<std::size_t>(text.size()));
    return;
  }
  WriteLog({utf8.constData(), static_cast<std::size_t>(utf8.size())}, LineOrigin::Program);
}

// A received block's line is written as it stands, with no copy: it can be large.
void TForm1::AppendReceived(std::string_view line) {
  WriteLog(line, LineOrigin::Peer);
}

void TForm1::WriteLog(std::string_view utf8, LineOrigin origin) {
  Memo->AppendLineUtf8(utf8, origin);
}
