// SPDX-License-Identifier: MIT
#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "Dispatch.h"

namespace vx {

QString ErrorBoxText(const QString& message) {
  // An empty message stays empty, since back() needs a character. "Disk full" gains a full stop,
  // but "Stop!" does not: "!" (0x21) lies below "." (0x2E).
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

QMessageBox* MakeErrorBox(const QString& message, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setWindowTitle(QStringLiteral("Vemtorix"));
  box->setIcon(QMessageBox::Critical);
  box->setTextFormat(Qt::PlainText);
  box->setText(ErrorBoxText(message));
  box->setStandardButtons(QMessageBox::Ok);
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

void ShowErrorBox(const QString& message) {
  // exec() runs a nested event loop in which either widget may be destroyed; its QPointer then
  // turns null, so the delete does nothing or the activation is skipped.
  QPointer<QWidget> previous = QApplication::activeWindow();
  QPointer<QMessageBox> box = MakeErrorBox(message, previous);
  box->exec();
  delete box;
  if (previous) previous->activateWindow();
}

void InstallErrorBox() {
  SetExceptionSink([](const Exception& e) { ShowErrorBox(e.message()); });
}

}  // namespace vx
