#include "core/traffic_sparkline.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavro {

TrafficSparkline::TrafficSparkline(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("traffic_sparkline"));
  setFixedSize(sizeHint());
}

void TrafficSparkline::add_sample(double up, double down) {
  samples_.append(QPointF(std::max(0.0, up), std::max(0.0, down)));
  while (samples_.size() > max_samples) samples_.removeFirst();
  update();
}

void TrafficSparkline::paintEvent(QPaintEvent*) {
  if (samples_.size() < 2) return;
  double peak = 1.0;  // 1 KiB/s at least, so a quiet line lies flat at the bottom
  for (const QPointF& s : samples_) peak = std::max({peak, s.x(), s.y()});
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(1, 2, -1, -2);
  const double step = area.width() / (max_samples - 1);
  const qsizetype offset = max_samples - samples_.size();  // the newest sample at the right edge
  const auto line = [&](bool down) {
    QPainterPath path;
    for (qsizetype i = 0; i < samples_.size(); ++i) {
      const double value = down ? samples_[i].y() : samples_[i].x();
      const QPointF point(area.left() + static_cast<double>(offset + i) * step,
                          area.bottom() - value / peak * area.height());
      if (i == 0) {
        path.moveTo(point);
      } else {
        path.lineTo(point);
      }
    }
    return path;
  };
  painter.setPen(QPen(palette().color(QPalette::PlaceholderText), 1.2));
  painter.drawPath(line(false));
  painter.setPen(QPen(palette().color(QPalette::Highlight), 1.6));
  painter.drawPath(line(true));
}

}  // namespace tavro
