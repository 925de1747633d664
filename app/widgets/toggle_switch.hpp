#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace tavro {

// An on/off switch in the Material manner: a rounded track with a knob that
// slides to the right when on. A checkable button, so `clicked(bool)` and
// `toggled(bool)` behave as on a check box; colours come from the palette.
class ToggleSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);

  QSize sizeHint() const override { return {40, 24}; }
  // 0 with the knob at the left (off) to 1 at the right (on); between while it slides.
  qreal knob_position() const { return position_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void slide_to(bool on);

  qreal position_ = 0;
  QVariantAnimation* slide_;
};

}  // namespace tavro
