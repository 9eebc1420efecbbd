// SPDX-License-Identifier: MIT
#include "TrafficLogGrid.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "TrafficLogUtf8.h"

namespace {

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool IsPrintableAscii(char byte) {
  return byte >= 0x20 && byte < 0x7F;
}

// Control characters keep their cell but draw nothing.
bool IsDrawn(char32_t code) {
  return code >= 0x20 && !(code >= 0x7F && code < 0xA0);
}

void AppendCode(QString& text, char32_t code) {
  if (QChar::requiresSurrogates(code)) {
    text.append(QChar(QChar::highSurrogate(code)));
    text.append(QChar(QChar::lowSurrogate(code)));
  } else {
    text.append(QChar(static_cast<char16_t>(code)));
  }
}

}  // namespace

void TrafficLogGrid::SetFont(const QFont& font) {
  font_ = font;
  const QFontMetricsF metrics(font_);
  cellWidth_ = std::max<qreal>(metrics.horizontalAdvance(QLatin1Char('M')), 1);
  lineHeight_ = std::max(static_cast<int>(std::ceil(metrics.height())), 1);
  ascent_ = static_cast<int>(std::round(metrics.ascent()));
  // Runs of ASCII are drawn as one string only where the font keeps them on
  // the grid; otherwise each character is placed on its cell.
  onGrid_.clear();
  asciiOnGrid_ = metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")) == 10 * cellWidth_ &&
                 metrics.horizontalAdvance(QStringLiteral("WWWWWWWWWW")) == 10 * cellWidth_;
}

// Draws one row. Characters whose advance fits their cells are drawn in runs;
// any other one alone on its cells, so that every character sits on the grid.
void TrafficLogGrid::DrawRow(QPainter& painter, std::string_view row, qreal x, qreal y) const {
  QString run;
  qreal runX = x;
  const auto flush = [&] {
    if (!run.isEmpty()) painter.drawText(QPointF(runX, y), run);
    run.clear();
  };
  for (std::size_t at = 0; at < row.size();) {
    std::size_t end = at;
    while (asciiOnGrid_ && end < row.size() && IsPrintableAscii(row[end])) ++end;
    if (end > at) {
      if (run.isEmpty()) runX = x;
      run.append(QLatin1String(row.data() + at, static_cast<qsizetype>(end - at)));
      x += qreal(end - at) * cellWidth_;
      at = end;
      continue;
    }
    const logtext::Decoded c = logtext::DecodeUtf8(Bytes(row) + at, row.size() - at);
    if (IsDrawn(c.code) && OnGrid(c.code)) {
      if (run.isEmpty()) runX = x;
      AppendCode(run, c.code);
    } else {
      flush();
      if (IsDrawn(c.code)) painter.drawText(QPointF(x, y), QString::fromUcs4(&c.code, 1));
    }
    x += logtext::CellWidth(c.code) * cellWidth_;
    at += c.length;
  }
  flush();
}

// Whether the font's advance for a character is exactly its cells, measured
// once for each character.
bool TrafficLogGrid::OnGrid(char32_t code) const {
  const auto known = onGrid_.find(code);
  if (known != onGrid_.end()) return known->second;
  const qreal advance = QFontMetricsF(font_).horizontalAdvance(QString::fromUcs4(&code, 1));
  const bool fits = std::abs(advance - logtext::CellWidth(code) * cellWidth_) < 0.01;
  onGrid_.emplace(code, fits);
  return fits;
}
