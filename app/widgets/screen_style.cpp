#include "widgets/screen_style.hpp"

#include <QFont>
#include <QPushButton>

namespace tavro::screen_style {

void make_primary(QPushButton* button) {
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: #2196F3; color: white; border: none; border-radius: 8px;"
      " font-size: 15px; font-weight: 600; padding: 0 18px; min-height: 40px; }"
      "QPushButton:hover { background: #1E88E5; }"
      "QPushButton:pressed { background: #1976D2; }"
      "QPushButton:disabled { background: rgba(33, 150, 243, 110); }"));
}

void make_text_button(QPushButton* button) {
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(true);
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: transparent; color: #2196F3; border: none; font-size: 13px;"
      " padding: 4px 6px; }"
      "QPushButton:hover { color: #1976D2; text-decoration: underline; }"
      "QPushButton:disabled { color: rgba(33, 150, 243, 110); }"));
}

void make_outlined(QPushButton* button) {
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: transparent; color: #2196F3; border: 1px solid #2196F3;"
      " border-radius: 8px; font-size: 15px; padding: 0 18px; min-height: 38px; }"
      "QPushButton:hover { background: rgba(33, 150, 243, 20); }"
      "QPushButton:pressed { background: rgba(33, 150, 243, 45); }"
      "QPushButton:disabled { color: rgba(33, 150, 243, 110); border-color: rgba(33, 150, 243, 110); }"));
}

void set_font(QWidget* widget, int pixel_size, int weight) {
  QFont font = widget->font();
  font.setPixelSize(pixel_size);
  font.setWeight(static_cast<QFont::Weight>(weight));
  widget->setFont(font);
}

QString field_style() {
  return QStringLiteral(
      "QLineEdit { border: 1px solid palette(mid); border-radius: 8px; padding: 0 10px;"
      " min-height: 38px; background: palette(base); font-size: 14px; }"
      "QLineEdit:focus { border: 2px solid #2196F3; padding: 0 9px; }");
}

QString focus_ring(const QString& selector, int corner_radius) {
  return QStringLiteral("%1:focus { border: 3px solid %2; border-radius: %3px; }")
      .arg(selector, focus_colour.name())
      .arg(corner_radius);
}

QColor muted_text(const QWidget* widget, int alpha) {
  QColor colour = widget->palette().color(QPalette::WindowText);
  colour.setAlpha(alpha);
  return colour;
}

}  // namespace tavro::screen_style

namespace tavro::screen_style {

QString scroll_style() {
  return QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
      "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 110); border-radius: 3px;"
      " min-height: 32px; }"
      "QScrollBar::handle:vertical:hover { background: rgba(128, 128, 128, 170); }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}

}  // namespace tavro::screen_style
