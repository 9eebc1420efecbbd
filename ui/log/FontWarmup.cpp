// SPDX-License-Identifier: MIT
#include "FontWarmup.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace {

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

// The fonts warmed up so far. Qt drops its lookups for a font once no font
// object refers to them, and the next log would pay for them again; these
// copies live as long as the process.
std::vector<QFont>& WarmFonts() {
  static auto* fonts = new std::vector<QFont>;
  return *fonts;
}

}  // namespace

FontWarmup::FontWarmup(QWidget& widget) : widget_(widget) {
  widget_.installEventFilter(this);
}

void FontWarmup::Start(const QFont& font) {
  font_ = font;
  pending_ = true;
  if (widget_.isVisible()) Run();
}

bool FontWarmup::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Show && pending_) Run();
  return false;
}

// Each character is measured alone: in a longer text Qt would give some of
// them the script of their neighbours, and their own would not be looked up.
void FontWarmup::Run() {
  pending_ = false;
  std::vector<QFont>& warm = WarmFonts();
  if (std::find(warm.begin(), warm.end(), font_) != warm.end()) return;
  warm.push_back(font_);
  const QFontMetricsF metrics(font_);
  for (const char32_t code : ScriptSamples()) {
    metrics.horizontalAdvance(QString::fromUcs4(&code, 1));
  }
}
