#pragma once

#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace tavro {

class AvatarLoader;

// A round avatar. Shows a placeholder (the e-mail's first letter on a tinted
// disc) until the picture arrives, and keeps it when the picture fails.
class AvatarView : public QWidget {
  Q_OBJECT

 public:
  explicit AvatarView(int diameter, QWidget* parent = nullptr);

  // Starts loading `address` through `loader`; `email` picks the placeholder letter.
  void show_avatar(AvatarLoader& loader, const QUrl& address, const QString& email);
  bool has_picture() const { return picture_.has_value(); }
  QSize sizeHint() const override;

 signals:
  void picture_changed();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int diameter_;
  QString initial_;
  QUrl wanted_;
  std::optional<QPixmap> picture_;
};

}  // namespace tavro
