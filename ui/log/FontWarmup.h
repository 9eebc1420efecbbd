// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QObject>
#include <QTimer>

// Has Qt look up, for a font, the fonts it falls back to for every script,
// on the event loop's next turn. The first text of a script in a font costs
// Qt a search through the installed fonts, some 35 ms for a script that no
// font covers; random bytes read as UTF-8 hold characters of most scripts,
// and the log would otherwise pay for those searches while it paints a
// flood. All scripts take about half a second, once for each font in a
// process.
class FontWarmup : public QObject {
 public:
  explicit FontWarmup(QObject* parent = nullptr);

  // Looks up the font's fallbacks on the next turn, unless it was done for
  // this font before; a later call before that turn replaces the font.
  void Start(const QFont& font);

 private:
  void Run();

  QFont font_;
  QTimer timer_;
};
