// SPDX-License-Identifier: MIT
#include "TrafficLogGrid.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "FontCoverage.h"
#include "MessageFilters.h"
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

// While Qt looks for a font for a script that needs shaping tables, it warns
// of each font it finds without them; a font that has the character comes
// later. Those warnings are dropped while a character is measured.
bool IsMissingScriptWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  return type == QtWarningMsg && text.contains(QLatin1String("OpenType support missing"));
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
  placements_.clear();
  face_ = QRawFont();
  asciiOnGrid_ = metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")) == 10 * cellWidth_ &&
                 metrics.horizontalAdvance(QStringLiteral("WWWWWWWWWW")) == 10 * cellWidth_;
}

void TrafficLogGrid::StartPaint() {
  painting_ = true;
}

// At least one character is looked up, so that every call makes progress.
bool TrafficLogGrid::LookUpPending(std::chrono::nanoseconds budget) {
  QElapsedTimer spent;
  spent.start();
  while (!pending_.empty()) {
    const char32_t code = pending_.back();
    pending_.pop_back();
    placements_[code] = Measure(code);
    if (spent.nsecsElapsed() >= budget.count()) break;
  }
  return pending_.empty();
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
    const Placement placement = IsDrawn(c.code) ? PlacementOf(c.code) : Placement::kAlone;
    if (placement == Placement::kInRun) {
      if (run.isEmpty()) runX = x;
      AppendCode(run, c.code);
    } else {
      flush();
      if (placement == Placement::kMissing) {
        DrawMissing(painter, x, y);
      } else if (placement == Placement::kAlone && IsDrawn(c.code)) {
        painter.drawText(QPointF(x, y), QString::fromUcs4(&c.code, 1));
      }
    }
    x += logtext::CellWidth(c.code) * cellWidth_;
    at += c.length;
  }
  flush();
}

// How a character is drawn, found once for each. One that no font has is
// never measured: measuring has Qt look for a font for its script. While
// paints are under way, a character not met before is left blank and looked
// up after the paint (LookUpPending).
TrafficLogGrid::Placement TrafficLogGrid::PlacementOf(char32_t code) const {
  const auto known = placements_.find(code);
  if (known != placements_.end()) return known->second;
  Placement placement = Placement::kMissing;
  if (fontcoverage::AnyFontHas(code)) {
    if (painting_) {
      pending_.push_back(code);
      placement = Placement::kPending;
    } else {
      placement = Measure(code);
    }
  }
  placements_.emplace(code, placement);
  return placement;
}

// Whether the font's advance for a character is exactly its cells.
TrafficLogGrid::Placement TrafficLogGrid::Measure(char32_t code) const {
  const vx::ScopedMessageFilter quiet(IsMissingScriptWarning);
  const qreal advance = QFontMetricsF(font_).horizontalAdvance(QString::fromUcs4(&code, 1));
  const bool fits = std::abs(advance - logtext::CellWidth(code) * cellWidth_) < 0.01;
  return fits ? Placement::kInRun : Placement::kAlone;
}

// The mark Qt draws for a character that no font has in a script that needs
// no shaping tables: glyph 0 of the font's first face.
void TrafficLogGrid::DrawMissing(QPainter& painter, qreal x, qreal y) const {
  if (!face_.isValid()) face_ = QRawFont::fromFont(font_);
  QGlyphRun mark;
  mark.setRawFont(face_);
  mark.setGlyphIndexes({0});
  mark.setPositions({QPointF(0, 0)});
  painter.drawGlyphRun(QPointF(x, y), mark);
}
