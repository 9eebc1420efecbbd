// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "Peer.h"
#include "Unit1.h"
#include "WindowStyle.h"

// Waits up to timeoutMs until the peer's socket has received count bytes;
// returns what came.
inline QByteArray Receive(peer::Connection& peer, qsizetype count, int timeoutMs = 20000) {
  QByteArray data;
  (void)QTest::qWaitFor(
      [&] {
        data += peer.ReadAvailable();
        return data.size() >= count;
      },
      timeoutMs);
  return data;
}

// A shown, active main window, made afresh for each test, in the style the
// program uses.
inline std::unique_ptr<TForm1> ShowForm() {
  vx::UseWindowStyle();
  auto form = std::make_unique<TForm1>();
  form->show();
  form->activateWindow();
  if (!QTest::qWaitForWindowActive(form.get())) qWarning("the window did not become active");
  return form;
}

// The lines of the traffic log.
inline QStringList LogLines(const TForm1& form) {
  return form.Memo->Text().split(u'\n');
}

// Answers every error box that opens: records its text, runs a hook while it
// is still open, then presses OK.
class BoxWatcher : public QObject {
 public:
  BoxWatcher() {
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(20);
  }
  QStringList texts;
  std::function<void()> whileOpen;

 private:
  void Tick() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || busy_) return;
    busy_ = true;
    texts << box->text();
    if (whileOpen) whileOpen();
    box->button(QMessageBox::Ok)->click();
    busy_ = false;
  }
  QTimer timer_;
  bool busy_ = false;
};

// Connects the window's client to the listener and returns the peer's end,
// empty when the connection was not made.
inline peer::Connection ConnectClient(TForm1& form, peer::Listener& listener) {
  form.CheckMode->setChecked(false);
  form.EditServer->setText(QStringLiteral("127.0.0.1"));
  form.EditPort->setText(QString::number(listener.Port()));
  form.ButtonConnect->click();
  peer::Connection conn;
  if (!QTest::qWaitFor([&] { return (conn = listener.Accept()).IsOpen(); })) return {};
  if (!QTest::qWaitFor([&] { return form.ButtonSend->isEnabled(); })) return {};
  return conn;
}

// Selects the display mode named by its button's caption.
inline void ChooseDisplayMode(TForm1& form, const QString& mode) {
  (mode == "T" ? form.RadioText : mode == "B" ? form.RadioBin : form.RadioNormal)->setChecked(true);
}

// Opens the window's listening port in server mode.
inline void OpenServer(TForm1& form, int port) {
  form.CheckMode->setChecked(true);
  form.EditPort->setText(QString::number(port));
  form.ButtonConnect->click();
}
