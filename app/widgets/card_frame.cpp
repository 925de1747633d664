#include "widgets/card_frame.hpp"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tavro {

namespace {
constexpr qreal corner_radius = 12.0;
}

CardFrame::CardFrame(QWidget* parent, bool clickable) : QFrame(parent), clickable_(clickable) {
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(18);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 40));
  setGraphicsEffect(shadow);
  if (clickable_) {
    setCursor(Qt::PointingHandCursor);
  }
}

void CardFrame::set_tint(const QColor& tint) {
  tint_ = tint;
  update();
}

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(area, corner_radius, corner_radius);
  const QPalette& colours = palette();
  QColor fill = tint_.isValid() ? tint_ : colours.color(QPalette::Base);
  if (pressed_) {
    fill = fill.darker(106);
  }
  painter.fillPath(path, fill);
  QColor border = colours.color(QPalette::WindowText);
  border.setAlpha(28);
  painter.setPen(QPen(border, 1.0));
  painter.drawPath(path);
}

void CardFrame::mousePressEvent(QMouseEvent* event) {
  if (clickable_ && event->button() == Qt::LeftButton) {
    pressed_ = true;
    update();
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
}

void CardFrame::mouseReleaseEvent(QMouseEvent* event) {
  if (clickable_ && pressed_ && event->button() == Qt::LeftButton) {
    pressed_ = false;
    update();
    if (rect().contains(event->position().toPoint())) {
      emit clicked();
    }
    event->accept();
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

}  // namespace tavro
