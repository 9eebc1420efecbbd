// SPDX-License-Identifier: MIT
// The grid of character cells the log is drawn on: the cell size of its
// font, and rows of text drawn so that every character sits on its cells
// whatever the font's own advances are.
#pragma once

#include <QFont>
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
  bool OnGrid(char32_t code) const;

  QFont font_;
  qreal cellWidth_ = 6;
  int lineHeight_ = 12;
  int ascent_ = 10;
  // Whether runs of printable ASCII keep to the grid when drawn as one string.
  bool asciiOnGrid_ = true;
  // For each other character met so far: whether its advance is its cells.
  mutable std::unordered_map<char32_t, bool> onGrid_;
};
