#include "screens/avatar_view.hpp"

#include "screens/avatar_loader.hpp"
#include "widgets/screen_style.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace tavro {

namespace {

QCoro::Task<> fetch_into(QPointer<AvatarView> view, AvatarLoader* loader, QUrl address,
                         std::function<void(AvatarView*, std::optional<QPixmap>)> done) {
  QPointer<AvatarLoader> alive(loader);
  auto picture = co_await loader->load(address);
  if (view && alive) {
    done(view.data(), std::move(picture));
  }
}

}  // namespace

AvatarView::AvatarView(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
  setObjectName(QStringLiteral("avatar"));
  setFixedSize(diameter, diameter);
}

QSize AvatarView::sizeHint() const { return {diameter_, diameter_}; }

void AvatarView::show_avatar(AvatarLoader& loader, const QUrl& address, const QString& email) {
  initial_ = email.isEmpty() ? QString() : email.left(1).toUpper();
  wanted_ = address;
  picture_ = loader.cached(address);
  update();
  if (picture_ || email.isEmpty()) {
    return;
  }
  fetch_into(this, &loader, address, [address](AvatarView* view, std::optional<QPixmap> picture) {
    // A later address replaced this one while it was loading.
    if (view->wanted_ != address || !picture) {
      return;
    }
    view->picture_ = std::move(picture);
    view->update();
    emit view->picture_changed();
  });
}

void AvatarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF area(0, 0, diameter_, diameter_);
  QPainterPath circle;
  circle.addEllipse(area);
  painter.setClipPath(circle);
  if (picture_ && !picture_->isNull()) {
    // Cover the frame: scale to fill, crop the overflow around the centre.
    const QPixmap scaled = picture_->scaled(
        QSize(diameter_, diameter_) * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding,
        Qt::SmoothTransformation);
    const QSizeF logical = QSizeF(scaled.size()) / devicePixelRatioF();
    const QPointF origin((diameter_ - logical.width()) / 2.0, (diameter_ - logical.height()) / 2.0);
    painter.drawPixmap(QRectF(origin, logical), scaled, QRectF(scaled.rect()));
    return;
  }
  painter.fillPath(circle, screen_style::primary);
  painter.setPen(Qt::white);
  QFont letter = font();
  letter.setPixelSize(diameter_ * 2 / 5);
  letter.setWeight(QFont::DemiBold);
  painter.setFont(letter);
  painter.drawText(area, Qt::AlignCenter, initial_.isEmpty() ? QStringLiteral("?") : initial_);
}

}  // namespace tavro
