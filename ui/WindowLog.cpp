// The window's one way into the traffic log: a change to how lines are
// written (their origin mark, a time stamp) is made in WriteLog once.
#include "Unit1.h"

void TForm1::AppendLine(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  WriteLog({utf8.constData(), static_cast<std::size_t>(utf8.size())}, LineOrigin::Program);
}

// A received block's line is written as it stands, with no copy: it can be large.
void TForm1::AppendReceived(std::string_view line) {
  WriteLog(line, LineOrigin::Peer);
}

void TForm1::WriteLog(std::string_view utf8, LineOrigin origin) {
  Memo->AppendLineUtf8(utf8, origin);
}
