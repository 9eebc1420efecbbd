// SPDX-License-Identifier: MIT
#pragma once

#include <QFontMetricsF>
#include <QTest>
#include <cmath>
#include <memory>
#include <string_view>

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
