#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <memory>

#include "Unit1.h"

// A shown, active main window, made afresh for each test.
inline std::unique_ptr<TForm1> ShowForm() {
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
