#pragma once

#include <QFrame>

namespace tavro {

// A Material-style card: rounded corners, the theme's base colour, a hairline
// border and a soft shadow. Clickable cards emit `clicked` on a press released
// inside them.
class CardFrame : public QFrame {
  Q_OBJECT

 public:
  explicit CardFrame(QWidget* parent = nullptr, bool clickable = false);

  void set_tint(const QColor& tint);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool clickable_;
  bool pressed_ = false;
  QColor tint_;
};

}  // namespace tavro
