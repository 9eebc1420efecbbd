/*
 * Shows a log the user can select from but not edit. Appending writes through a document cursor,
 * which read-only mode does not block.
 */
#include "TrafficLog.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

TrafficLog::TrafficLog(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // With undo on, the document would also keep a history of the appends.
  setUndoRedoEnabled(false);
  setTabChangesFocus(true);
}

void TrafficLog::AppendLine(const QString& text) {
  QString line = text;
  line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // An empty document already holds one block, which the first line fills. The flag, not the text,
  // decides, so an empty first line still counts as a line.
  if (!empty_) cursor.insertBlock();
  cursor.insertText(line);
  empty_ = false;
  setTextCursor(cursor);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TrafficLog::ClearLines() {
  clear();
  empty_ = true;
}

QString TrafficLog::Text() const {
  return toPlainText();
}
