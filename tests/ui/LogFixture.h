// SPDX-License-Identifier: MIT
#pragma once

#include <QFontMetricsF>
#include <QImage>
#include <QTest>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "TrafficLog.h"

// A log shown on the offscreen screen with the window's log font, active
// and holding the focus.
inline std::unique_ptr<TrafficLog> ShownFocusedLog(QSize size = {300, 120}) {
  auto log = std::make_unique<TrafficLog>();
  QFont font;
  font.setFamilies({QStringLiteral("IPAGothic")});
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(12);
  log->setFont(font);
  log->resize(size);
  log->show();
  log->activateWindow();
  if (!QTest::qWaitForWindowActive(log.get())) return nullptr;
  log->setFocus();
  return log;
}

// What the log shows once it has drawn all it can (a paint leaves characters
// it has not met before blank until they are looked up): two grabs with the
// event loop run between them show the same. Null if it never settles.
inline QImage SettledImage(const TrafficLog& log) {
  QImage before = log.viewport()->grab().toImage();
  for (int tries = 0; tries < 100; ++tries) {
    QTest::qWait(50);
    QImage now = log.viewport()->grab().toImage();
    if (now == before) return now;
    before = std::move(now);
  }
  return {};
}

inline std::string_view View(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The middle of a cell of a shown row, in viewport coordinates (text starts
// after the margin that marks a peer's lines).
inline QPoint CellCentre(const TrafficLog& log, int row, int column) {
  const QFontMetricsF metrics(log.font());
  const int lineHeight = static_cast<int>(std::ceil(metrics.height()));
  const qreal cell = metrics.horizontalAdvance(QLatin1Char('M'));
  return {static_cast<int>(std::round(log.TextLeft() + (column + 0.5) * cell)),
          2 + row * lineHeight + lineHeight / 2};
}

// Presses keys named as in a key sequence text, e.g. "Shift+Right, Ctrl+C".
inline void PressKeys(QWidget* widget, const QString& keys) {
  for (const QString& name : keys.split(u',', Qt::SkipEmptyParts)) {
    const QKeyCombination key = QKeySequence(name.trimmed())[0];
    QTest::keyClick(widget, key.key(), key.keyboardModifiers());
  }
}
