// SPDX-License-Identifier: MIT
// The grid of character cells the log is drawn on: the cell size of its
// font, and rows of text drawn so that every character sits on its cells
// whatever the font's own advances are. A character that no installed font
// has is drawn as the font's missing-glyph mark without asking Qt for a
// font (see FontCoverage.h).
#pragma once

#include <QFont>
#include <QRawFont>
#include <string_view>
#include <unordered_map>

class QPainter;

class TrafficLogGrid {
 public:
  void SetFont(const QFont& font);

  qreal CellWidth() const { return cellWidth_; }
  int LineHeight() const { return lineHeight_; }
  int Ascent() const { return ascent_; }

  // Draws a row of UTF-8 text from the cell at x, with its baseline at y.
  // Control characters keep their cell but draw nothing.
  void DrawRow(QPainter& painter, std::string_view row, qreal x, qreal y) const;

 private:
  // How a character other than printable ASCII is drawn.
  enum class Placement { kInRun, kAlone, kMissing };
  Placement PlacementOf(char32_t code) const;
  void DrawMissing(QPainter& painter, qreal x, qreal y) const;

  QFont font_;
  qreal cellWidth_ = 6;
  int lineHeight_ = 12;
  int ascent_ = 10;
  // Whether runs of printable ASCII keep to the grid when drawn as one string.
  bool asciiOnGrid_ = true;
  // For each other character met so far: in a run when its advance is its
  // cells, alone when not, as the missing-glyph mark when no font has it.
  mutable std::unordered_map<char32_t, Placement> placements_;
  // The font's first face, whose glyph 0 is the mark; made on first use.
  mutable QRawFont face_;
};
