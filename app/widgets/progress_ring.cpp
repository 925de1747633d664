#include "widgets/progress_ring.hpp"

#include <QPainter>
#include <QPen>
#include <QVariantAnimation>

namespace tavro {

ProgressRing::ProgressRing(QWidget* parent, int diameter)
    : QWidget(parent), diameter_(diameter), colour_(0x21, 0x96, 0xF3), spin_(new QVariantAnimation(this)) {
  setFixedSize(diameter_, diameter_);
  spin_->setStartValue(0);
  spin_->setEndValue(360);
  spin_->setDuration(1100);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toInt();
    update();
  });
}

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal width = diameter_ / 10.0;
  QPen pen(colour_, width, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  const QRectF box = QRectF(rect()).adjusted(width, width, -width, -width);
  // Qt angles are sixteenths of a degree, counter-clockwise.
  painter.drawArc(box, -angle_ * 16, 270 * 16);
}

void ProgressRing::showEvent(QShowEvent* event) {
  spin_->start();
  QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent* event) {
  spin_->stop();
  QWidget::hideEvent(event);
}

}  // namespace tavro
