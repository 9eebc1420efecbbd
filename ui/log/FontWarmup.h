// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QObject>

class QWidget;

// Has Qt look up, for a widget's font, the fonts it falls back to for every
// script, before the widget is first shown. The first text of a script in a
// font costs Qt a search through the installed fonts, some 35 ms for a script
// that no font covers; random bytes read as UTF-8 hold characters of most
// scripts, and the log would otherwise pay for those searches while it
// paints a flood. All scripts take about half a second, once for each font
// in a process; done while the window is not yet on screen, that neither
// freezes a window the user sees nor holds up keys typed into it.
class FontWarmup : public QObject {
 public:
  explicit FontWarmup(QWidget& widget);

  // The widget's font is now this one: looked up at once if the widget is
  // shown, else when it is, unless that was done for this font before.
  void Start(const QFont& font);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Run();

  QWidget& widget_;
  QFont font_;
  bool pending_ = false;
};
