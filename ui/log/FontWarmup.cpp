// SPDX-License-Identifier: MIT
#include "FontWarmup.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "InputWatch.h"
#include "MessageFilters.h"

namespace {

// After the widget appears, and after each key or click, the look-ups wait
// this long: the window manager's activation of a new window and the first
// keys typed into it, or what a key sets off (a connection, a focus change),
// run as quickly as ever.
constexpr int kQuietMs = 300;

// The first character of each script.
const std::vector<char32_t>& ScriptSamples() {
  static const std::vector<char32_t> samples = [] {
    std::vector<char32_t> first;
    std::vector<bool> seen(QChar::ScriptCount, false);
    for (char32_t code = 0x80; code <= QChar::LastValidCodePoint; ++code) {
      if (QChar::isSurrogate(code)) continue;
      const auto script = static_cast<std::size_t>(QChar::script(code));
      if (script < seen.size() && !seen[script]) {
        seen[script] = true;
        first.push_back(code);
      }
    }
    return first;
  }();
  return samples;
}

// How far the look-ups have come for each font. Qt drops its lookups for a
// font once no font object refers to them, and the next log would pay for
// them again; these copies live as long as the process, and a new log goes
// on where an earlier one with the same font stopped.
struct Progress {
  QFont font;
  std::size_t next = 0;
  bool warm = false;
};

std::vector<Progress>& Fonts() {
  static auto* fonts = new std::vector<Progress>;
  return *fonts;
}

Progress* Find(const QFont& font) {
  std::vector<Progress>& fonts = Fonts();
  const auto known =
      std::find_if(fonts.begin(), fonts.end(), [&](const Progress& p) { return p.font == font; });
  return known != fonts.end() ? &*known : nullptr;
}

Progress& ProgressOf(const QFont& font) {
  Progress* known = Find(font);
  return known ? *known : Fonts().emplace_back(Progress{font});
}

// Qt warns of each installed font that lacks a script's tables while it
// looks for a font of that script. Looking up every script on purpose would
// print hundreds of such lines at every start, so they are dropped while a
// look-up runs; every other message goes on as before.
bool IsMissingScriptWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  return type == QtWarningMsg && text.contains(QLatin1String("OpenType support missing"));
}

// Each character is measured alone: in a longer text Qt would give some of
// them the script of their neighbours, and their own would not be looked up.
void LookUp(const QFont& font, char32_t code) {
  const vx::ScopedMessageFilter quiet(IsMissingScriptWarning);
  QFontMetricsF(font).horizontalAdvance(QString::fromUcs4(&code, 1));
}

}  // namespace

FontWarmup::FontWarmup(QWidget& widget) : widget_(widget) {
  widget_.installEventFilter(this);
  connect(&timer_, &QTimer::timeout, this, &FontWarmup::Step);
}

FontWarmup::~FontWarmup() = default;

void FontWarmup::Start(const QFont& font) {
  font_ = font;
  pending_ = !IsWarm(font_);
  if (!pending_) {
    Finish();
  } else if (widget_.isVisible()) {
    Resume(kQuietMs);
  }
}

// The samples are not looked at here: finding them takes a scan of every
// code point, which the window's start should not wait for.
bool FontWarmup::IsWarm(const QFont& font) {
  const Progress* known = Find(font);
  return known && known->warm;
}

bool FontWarmup::eventFilter(QObject* watched, QEvent* event) {
  if (pending_ && watched == &widget_ && event->type() == QEvent::Show && !timer_.isActive()) {
    Resume(kQuietMs);
  }
  return false;
}

// Input anywhere in the program delays the next look-up, so the input of the
// whole program is watched while look-ups remain.
void FontWarmup::Resume(int delayMs) {
  if (!input_) {
    input_ = std::make_unique<vx::ScopedInputWatch>([this] {
      if (timer_.isActive()) timer_.start(kQuietMs);
    });
  }
  timer_.start(delayMs);
}

void FontWarmup::Step() {
  const std::vector<char32_t>& samples = ScriptSamples();
  Progress& progress = ProgressOf(font_);
  std::size_t& next = progress.next;
  if (next >= samples.size()) {
    progress.warm = true;
    pending_ = false;
    Finish();
    return;
  }
  timer_.setInterval(0);
  LookUp(font_, samples[next++]);
}

void FontWarmup::Finish() {
  timer_.stop();
  input_.reset();
}
