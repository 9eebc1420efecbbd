// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QObject>
#include <QTimer>
#include <memory>

class QWidget;
namespace vx {
class ScopedInputWatch;
}

// Has Qt look up, for a widget's font, the fonts it falls back to for every
// script, once the widget is shown. The first text of a script in a font
// costs Qt a search through the installed fonts, some 35 ms for a script
// that no font covers; random bytes read as UTF-8 hold characters of most
// scripts, and the log would otherwise pay for those searches while it
// paints a flood. All scripts take half a second to a second, once for each
// font in a process. Done at once, that would hold up the window's
// appearance or what the user types into it; so the look-ups start a moment
// after the widget appears, one script an event-loop turn, and pause while
// the user types or clicks. While look-ups remain it watches the input of the
// whole program (through vx::ScopedInputWatch), and while one runs it drops
// Qt's warnings of fonts that lack a script (through vx::ScopedMessageFilter);
// it installs no handler or filter of its own.
class FontWarmup : public QObject {
 public:
  explicit FontWarmup(QWidget& widget);
  ~FontWarmup() override;

  // The widget's font is now this one: looked up once the widget is shown,
  // unless that was done for this font before.
  void Start(const QFont& font);
  // Whether every script has been looked up for a font in this process.
  static bool IsWarm(const QFont& font);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Resume(int delayMs);
  void Step();
  void Finish();

  QWidget& widget_;
  QFont font_;
  bool pending_ = false;
  QTimer timer_;
  // Present while look-ups wait for a quiet moment.
  std::unique_ptr<vx::ScopedInputWatch> input_;
};
