// SPDX-License-Identifier: MIT
#include "WindowStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

namespace {

// Check box and radio indicators of 10 pixels fit the 12-pixel rows of the
// top bar, and a small gap keeps each letter next to its own indicator and
// well away from the next one.
constexpr int kIndicatorSize = 10;
constexpr int kIndicatorSpacing = 2;
// A one-pixel frame gives the narrow fields (port, connection number) room
// for their text.
constexpr int kFieldFrame = 1;

// Outlines of fields and indicators, and the focus ring, stand out from
// what is around them by at least this contrast ratio (WCAG's 3:1 for parts
// of controls, with some room).
constexpr double kLeastContrast = 3.3;

// A focused field's frame, and the ring around a focused box's label, are
// this wide: wider than the one-pixel outline, so that the focus is seen by
// its shape as well as by its colour.
constexpr int kFocusWidth = 2;

QColor Mix(const QColor& from, const QColor& to, double t) {
  const auto mix = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
  return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                          mix(from.blueF(), to.blueF()));
}

// The first colour on the way from `start` to the ink, in tenths from step
// `first`, that stands out from the ground by `least`; the ink if none does.
QColor Toward(const QColor& start, const QColor& ink, const QColor& ground, double least,
              int first) {
  for (int step = first; step < 10; ++step) {
    const QColor mix = Mix(start, ink, step / 10.0);
    if (vx::ContrastRatio(mix, ground) >= least) return mix;
  }
  return ink;
}

// The colour nearest the ground, on the way to the ink, that stands out
// from the ground enough: quieter than the text, but plain to see.
QColor Outline(const QPalette& palette) {
  const QColor ground = palette.color(QPalette::Window);
  return Toward(ground, palette.color(QPalette::WindowText), ground, kLeastContrast, 3);
}

// The colour of the focus on a field or a box: the palette's highlight,
// moved toward the text until it stands out from the window at least as
// much as the outline does. Some palettes' highlight is too dark on their
// dark window (GTK's Adwaita:dark) to be seen.
QColor FocusColour(const QPalette& palette) {
  const QColor ground = palette.color(QPalette::Window);
  const double least = std::max(kLeastContrast, vx::ContrastRatio(Outline(palette), ground));
  return Toward(palette.color(QPalette::Highlight), palette.color(QPalette::WindowText), ground,
                least, 0);
}

// Check boxes and radio buttons, whose focus this style draws itself.
bool IsBox(const QWidget* widget) {
  return qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget);
}

// Draws a line of `width` pixels just inside the rectangle's edge.
void DrawOutline(QPainter* painter, const QRectF& rect, const QColor& colour, bool round,
                 int width = 1) {
  const qreal inset = width / 2.0;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, round);
  painter->setPen(QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter->setBrush(Qt::NoBrush);
  if (round) {
    painter->drawEllipse(rect.adjusted(inset, inset, -inset, -inset));
  } else {
    painter->drawRect(rect.adjusted(inset, inset, -inset, -inset));
  }
  painter->restore();
}

class WindowStyle : public QProxyStyle {
 public:
  WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
        return kIndicatorSize;
      case PM_CheckBoxLabelSpacing:
      case PM_RadioButtonLabelSpacing:
        return kIndicatorSpacing;
      case PM_DefaultFrameWidth:
        if (qobject_cast<const QLineEdit*>(widget)) return kFieldFrame;
        break;
      default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

  // Field frames and the indicators of unchecked boxes get an outline that
  // stands out from the window in light and dark palettes alike; a focused
  // field's frame, and a focused box's label, a wider line in the focus
  // colour. Fusion's own focus on a box, a pale tint, is not drawn.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect && IsBox(widget)) {
      const QRect ring = option->rect.intersected(widget->rect());
      DrawOutline(painter, ring, FocusColour(option->palette), false, kFocusWidth);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const QPalette& palette = option->palette;
    const QColor outline = Outline(palette);
    switch (element) {
      case PE_FrameLineEdit:
        if (option->state & State_HasFocus) {
          DrawOutline(painter, option->rect, FocusColour(palette), false, kFocusWidth);
        } else {
          DrawOutline(painter, option->rect, outline, false);
        }
        break;
      case PE_IndicatorCheckBox:
        DrawOutline(painter, option->rect, outline, false);
        break;
      case PE_IndicatorRadioButton:
        DrawOutline(painter, option->rect, outline, true);
        break;
      default:
        break;
    }
  }

  // A focused button shows a ring inside its edge in the text's colour, so
  // that the focus is seen apart from the default button's frame.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !(option->state & State_HasFocus)) return;
    const QPalette& palette = option->palette;
    DrawOutline(painter, QRectF(option->rect).adjusted(2, 2, -2, -2),
                palette.color(QPalette::ButtonText), false);
  }
};

}  // namespace

void vx::UseWindowStyle() {
  if (dynamic_cast<WindowStyle*>(QApplication::style())) return;
  QApplication::setStyle(new WindowStyle);
}

namespace vx {

double ContrastRatio(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& colour) {
    const auto linear = [](double c) {
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace vx
