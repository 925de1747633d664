#pragma once

#include <QList>
#include <QWidget>

namespace tavro {

// A small line chart of the last minute of traffic, one sample per traffic
// tick: the download in the theme's accent, the upload in grey.
class TrafficSparkline : public QWidget {
  Q_OBJECT

 public:
  static constexpr int max_samples = 60;

  explicit TrafficSparkline(QWidget* parent = nullptr);

  // Rates in KiB/s; the oldest sample goes once the minute is full.
  void add_sample(double up, double down);
  const QList<QPointF>& samples() const { return samples_; }  // x: up, y: down

  QSize sizeHint() const override { return {240, 36}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<QPointF> samples_;
};

}  // namespace tavro
