#pragma once

#include <QPlainTextEdit>

// The traffic log: a read-only text area that the program only appends to or
// empties. Lines are blocks of a plain-text document, which lays out only what
// is shown and adds a block without touching the ones before it.
class TrafficLog : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TrafficLog(QWidget* parent = nullptr);

  // Adds text as the new last line; a CR LF pair inside it starts a new visual
  // line. The end of the log is scrolled into view.
  void AppendLine(const QString& text);

  // Empties the log.
  void ClearLines();

  QString Text() const;

 private:
  bool empty_ = true;
};
