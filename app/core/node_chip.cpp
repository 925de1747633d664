#include "core/node_chip.hpp"

#include "widgets/screen_style.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tavro {

QColor NodeChip::latency_colour(int d) {
  if (d < 0) return QColor(0xE5, 0x39, 0x35);     // red
  if (d == 0) return QColor(0x9E, 0x9E, 0x9E);    // grey
  if (d <= 100) return QColor(0x43, 0xA0, 0x47);  // green
  if (d <= 500) return QColor(0x4F, 0xC3, 0xF7);  // light blue
  if (d <= 1000) return QColor(0x1E, 0x88, 0xE5); // blue
  return QColor(0xFB, 0x8C, 0x00);                // orange
}

QString NodeChip::latency_text(int d) { return d == 0 ? QString() : QString::number(d) + QStringLiteral("ms"); }

NodeChip::NodeChip(const QString& name, int delay_ms, bool selected, QWidget* parent) : QFrame(parent), name_(name) {
  setFixedSize(250, 75);
  setCursor(Qt::PointingHandCursor);
  // Reached with Tab, not taken by a click: the ring marks the keyboard's place only.
  setFocusPolicy(Qt::TabFocus);
  setObjectName(QStringLiteral("node_chip"));
  setStyleSheet(QStringLiteral("#node_chip { border-radius: 8px; border: %1; background: palette(base); }")
                    .arg(selected ? QStringLiteral("2px solid #1E88E5") : QStringLiteral("1px solid palette(mid)")) +
                screen_style::focus_ring(QStringLiteral("#node_chip"), 8));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 10, 0);
  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("latency_bar"));
  bar->setFixedWidth(6);
  bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(latency_colour(delay_ms).name()));
  row->addWidget(bar);
  auto* label = new QLabel(this);
  label->setObjectName(QStringLiteral("node_name"));
  QFont font = label->font();
  font.setPixelSize(16);
  label->setFont(font);
  label->setText(QFontMetrics(font).elidedText(name, Qt::ElideRight, 170));
  label->setToolTip(name);
  row->addWidget(label, 1);
  auto* latency = new QLabel(latency_text(delay_ms), this);
  latency->setObjectName(QStringLiteral("latency_text"));
  latency->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
  row->addWidget(latency);
}

NodeChip* NodeChip::left_out(const QString& name, const QString& type, const QString& reason, QWidget* parent) {
  auto* chip = new NodeChip(name, 0, false, parent);
  auto* row = static_cast<QHBoxLayout*>(chip->layout());
  auto* label = chip->findChild<QLabel*>(QStringLiteral("node_name"));
  // The chip's tooltip, not the name's, shows wherever the pointer rests.
  label->setToolTip(QString());
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  const int at = row->indexOf(label);
  row->removeWidget(label);
  texts->addStretch(1);
  texts->addWidget(label);
  auto* type_label = new QLabel(type, chip);
  type_label->setObjectName(QStringLiteral("node_type"));
  type_label->setStyleSheet(QStringLiteral("font-size: 11px;"));
  texts->addWidget(type_label);
  texts->addStretch(1);
  row->insertLayout(at, texts, 1);
  chip->setToolTip(reason);
  chip->setCursor(Qt::ArrowCursor);
  chip->setFocusPolicy(Qt::NoFocus);
  chip->setEnabled(false);
  return chip;
}

void NodeChip::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit tapped(name_);
      event->accept();
      return;
    default:
      QFrame::keyPressEvent(event);
  }
}

void NodeChip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped(name_);
  QFrame::mouseReleaseEvent(event);
}

}  // namespace tavro
