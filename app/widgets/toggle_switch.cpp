#include "widgets/toggle_switch.hpp"

#include <QPainter>
#include <QVariantAnimation>

namespace tavro {
namespace {

constexpr qreal track_height = 14;
constexpr qreal knob_diameter = 20;

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent), slide_(new QVariantAnimation(this)) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);  // the ring marks the keyboard's place, not the last click
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  slide_->setDuration(120);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    position_ = value.toReal();
    update();
  });
  connect(this, &QAbstractButton::toggled, this, &ToggleSwitch::slide_to);
}

void ToggleSwitch::slide_to(bool on) {
  slide_->stop();
  const qreal target = on ? 1 : 0;
  // A switch set before it is shown (the first build) starts in place.
  if (!isVisible()) {
    position_ = target;
    update();
    return;
  }
  slide_->setStartValue(position_);
  slide_->setEndValue(target);
  slide_->start();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colours = palette();
  const bool dark = colours.color(QPalette::Window).lightness() < 128;
  const QColor accent = colours.color(QPalette::Highlight);

  QColor track_on = accent;
  track_on.setAlphaF(0.5);
  QColor track_off = colours.color(QPalette::WindowText);
  track_off.setAlphaF(dark ? 0.3 : 0.38);
  const QColor knob_off = dark ? QColor(0xBD, 0xBD, 0xBD) : QColor(0xFA, 0xFA, 0xFA);
  auto blend = [this](const QColor& from, const QColor& to) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * position_,
                            from.greenF() + (to.greenF() - from.greenF()) * position_,
                            from.blueF() + (to.blueF() - from.blueF()) * position_,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * position_);
  };
  painter.setOpacity(isEnabled() ? 1.0 : 0.5);

  const QRectF area = rect();
  const qreal travel = area.width() - knob_diameter;
  const QRectF track(area.left() + 2, area.center().y() - track_height / 2, area.width() - 4, track_height);
  painter.setPen(Qt::NoPen);
  painter.setBrush(blend(track_off, track_on));
  painter.drawRoundedRect(track, track_height / 2, track_height / 2);

  const QRectF knob(area.left() + travel * position_, area.center().y() - knob_diameter / 2, knob_diameter, knob_diameter);
  painter.setBrush(QColor(0, 0, 0, 40));  // a soft shadow under the knob
  painter.drawEllipse(knob.translated(0, 1));
  painter.setBrush(blend(knob_off, accent));
  painter.drawEllipse(knob.adjusted(0.5, 0.5, -0.5, -0.5));
  if (hasFocus()) {
    // Around the whole switch and in the keyboard ring's colour, so it shows on
    // either track colour and in both themes.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x0D, 0x47, 0xA1), 2));
    painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), area.height() / 2 - 1, area.height() / 2 - 1);
  }
}

}  // namespace tavro
