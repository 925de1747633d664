#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace tavro {

// An indeterminate circular progress indicator: a turning arc.
class ProgressRing : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressRing(QWidget* parent = nullptr, int diameter = 40);

  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  QColor colour_;
  int angle_ = 0;
  QVariantAnimation* spin_;
};

}  // namespace tavro
