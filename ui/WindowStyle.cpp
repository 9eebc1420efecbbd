// SPDX-License-Identifier: MIT
#include "WindowStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStyleFactory>

namespace {

// Check box and radio indicators of 10 pixels fit the 12-pixel rows of the
// top bar, and a small gap keeps each letter next to its own indicator and
// well away from the next one.
constexpr int kIndicatorSize = 10;
constexpr int kIndicatorSpacing = 2;
// A one-pixel frame gives the narrow fields (port, connection number) room
// for their text.
constexpr int kFieldFrame = 1;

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
};

}  // namespace

void vx::UseWindowStyle() {
  if (dynamic_cast<WindowStyle*>(QApplication::style())) return;
  QApplication::setStyle(new WindowStyle);
}
