// SPDX-License-Identifier: MIT
// The grid of character cells the log is drawn on: the cell size of its
// font, and rows of text drawn so that every character sits on its cells
// whatever the font's own advances are. A character that no installed font
// has is drawn as the font's missing-glyph mark without asking Qt for a
// font (see FontCoverage.h). The first measure of a character in a
// script has Qt look for a font for it, some milliseconds a script: a paint
// spends a bounded time on those, and leaves the characters it has no time
// for blank until the next paint.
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

  // A paint starts: the rows it draws look up new characters for at most
  // the budget's time (one at least). Rows drawn before the first paint
  // started look up all they need.
  void StartPaint();
  // Whether the rows drawn since the paint started left characters blank
  // that the next paint draws.
  bool Deferred() const { return deferred_; }
  // Sets the time a paint may spend looking up new characters (ms) and
  // returns the one before. Changed by tests only.
  static int SetLookupBudget(int ms);

 private:
  // How a character other than printable ASCII is drawn.
  enum class Placement { kInRun, kAlone, kMissing, kDeferred };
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
  // Whether paints are under way, and the look-up time spent in the latest.
  bool painting_ = false;
  mutable qint64 lookupNs_ = 0;
  mutable bool deferred_ = false;
};
