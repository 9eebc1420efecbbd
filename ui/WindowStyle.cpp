// SPDX-License-Identifier: MIT
#include "WindowStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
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

// The colour nearest the ground, on the way to the ink, that stands out
// from the ground enough: quieter than the text, but plain to see.
QColor Outline(const QColor& ground, const QColor& ink) {
  for (int step = 3; step < 10; ++step) {
    const double t = step / 10.0;
    const QColor mix =
        QColor::fromRgbF(static_cast<float>(ground.redF() + (ink.redF() - ground.redF()) * t),
                         static_cast<float>(ground.greenF() + (ink.greenF() - ground.greenF()) * t),
                         static_cast<float>(ground.blueF() + (ink.blueF() - ground.blueF()) * t));
    if (vx::ContrastRatio(mix, ground) >= kLeastContrast) return mix;
  }
  return ink;
}

void DrawOutline(QPainter* painter, const QRectF& rect, const QColor& colour, bool round) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, round);
  painter->setPen(QPen(colour, 1));
  painter->setBrush(Qt::NoBrush);
  if (round) {
    painter->drawEllipse(rect.adjusted(0.5, 0.5, -0.5, -0.5));
  } else {
    painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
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
  // stands out from the window in light and dark palettes alike.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const QPalette& palette = option->palette;
    const QColor outline =
        Outline(palette.color(QPalette::Window), palette.color(QPalette::WindowText));
    switch (element) {
      case PE_FrameLineEdit:
        if (!(option->state & State_HasFocus)) DrawOutline(painter, option->rect, outline, false);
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
