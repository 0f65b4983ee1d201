/*
 * Makes the window and tray icons. The plain picture is loaded once from the compiled-in resources
 * and reused. Every state except Idle gets that picture at six pixel sizes with a round badge
 * painted over the lower-right quarter: green for a running run, red with an exclamation mark for
 * a failure, and grey with two bars for a pause.
 */
#include "app/app_icons.h"

#include <QPainter>
#include <QPixmap>

namespace bsync {

QIcon AppIcon() {
  // Static, so the picture is loaded on the first call only.
  static const QIcon icon(":/icons/brindlesync.svg");
  return icon;
}

QIcon StatusIcon(IconState state) {
  if (state == IconState::Idle) return AppIcon();
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap = AppIcon().pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // d is half the size. At size 32 the badge starts at (16, 16) and is 15.5 wide, so it stays
    // inside the pixmap.
    const qreal d = size * 0.5;
    const QRectF badge(size - d, size - d, d - 0.5, d - 0.5);
    painter.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
    const QColor badgeColour = state == IconState::Running  ? QColor("#2e9d3a")
                               : state == IconState::Failed ? QColor("#d0312d")
                                                            : QColor("#6b6b6b");
    painter.setBrush(badgeColour);
    painter.drawEllipse(badge);
    if (state == IconState::Paused) {
      // Two bars, the usual sign for a pause.
      painter.setPen(QPen(Qt::white, qMax(1.0, size / 14.0), Qt::SolidLine, Qt::FlatCap));
      const qreal top = badge.top() + d * 0.28, bottom = badge.top() + d * 0.72;
      for (const qreal x : {badge.center().x() - d * 0.12, badge.center().x() + d * 0.12})
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
    }
    if (state == IconState::Failed) {
      // An exclamation mark, so the state does not rest on colour alone.
      painter.setPen(QPen(Qt::white, qMax(1.0, size / 14.0), Qt::SolidLine, Qt::RoundCap));
      const qreal x = badge.center().x();
      painter.drawLine(QPointF(x, badge.top() + d * 0.25), QPointF(x, badge.top() + d * 0.58));
      painter.drawPoint(QPointF(x, badge.top() + d * 0.76));
    }
    // Painting is ended before the pixmap is added to the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace bsync
