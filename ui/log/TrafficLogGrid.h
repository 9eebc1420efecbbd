// SPDX-License-Identifier: MIT
// The grid of character cells the log is drawn on: the cell size of its
// font, and rows of text drawn so that every character sits on its cells
// whatever the font's own advances are. A character that no installed font
// has is drawn as the font's missing-glyph mark without asking Qt for a
// font (see FontCoverage.h). The first measure of a character in a
// script has Qt look for a font for it, some milliseconds a script: a paint
// spends no time on those, and leaves such characters blank until they have
// been looked up between paints.
#pragma once

#include <QFont>
#include <QRawFont>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <vector>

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

  // Paints start: the rows drawn from now on leave characters not met before
  // blank and keep them for LookUpPending. Rows drawn before look up all
  // they need.
  void StartPaint();
  // Whether rows drawn left characters blank that are still to be looked up.
  bool Pending() const { return !pending_.empty(); }
  // Looks up characters left blank for about `budget`; true when none is left.
  bool LookUpPending(std::chrono::nanoseconds budget);

 private:
  // How a character other than printable ASCII is drawn.
  enum class Placement { kInRun, kAlone, kMissing, kPending };
  Placement PlacementOf(char32_t code) const;
  Placement Measure(char32_t code) const;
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
  bool painting_ = false;
  // Characters met in a paint and not looked up yet.
  mutable std::vector<char32_t> pending_;
};
