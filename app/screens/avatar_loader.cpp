#include "screens/avatar_loader.hpp"

#include "base/delete_later.hpp"
#include "base/log_categories.hpp"
#include "base/waiting_replies.hpp"
#include "screens/panel_address.hpp"

#include <QImage>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace tavro {

AvatarLoader::AvatarLoader(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), timeout_(timeout), network_(this) {}

AvatarLoader::~AvatarLoader() {
  closing_ = true;
  abort_waiting_replies(network_);
}

QUrl AvatarLoader::avatar_address(const QString& base, const QString& email) {
  return QUrl(base + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(email)) +
                  QStringLiteral(".png"),
              QUrl::StrictMode);
}

std::optional<QPixmap> AvatarLoader::cached(const QUrl& address) const {
  const auto it = cache_.constFind(address);
  if (it == cache_.constEnd()) {
    return std::nullopt;
  }
  return *it;
}

QCoro::Task<std::optional<QPixmap>> AvatarLoader::load(QUrl address) {
  if (auto hit = cached(address)) {
    co_return hit;
  }
  if (!web_address(address.toString())) {
    co_return std::nullopt;
  }
  QNetworkRequest request(address);
  request.setTransferTimeout(static_cast<int>(timeout_.count()));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QPointer<AvatarLoader> self(this);
  // Deleted in a later turn: the frame resumes inside the reply's finished signal.
  LaterPtr<QNetworkReply> reply(network_.get(request));
  reply->setReadBufferSize(max_bytes + 1);
  co_await reply.get();
  if (!self || closing_) {
    co_return std::nullopt;
  }
  if (reply->error() != QNetworkReply::NoError) {
    qCWarning(lc_screens) << "avatar fetch failed:" << reply->errorString();
    co_return std::nullopt;
  }
  const QByteArray body = reply->read(max_bytes + 1);
  if (body.size() > max_bytes) {
    qCWarning(lc_screens) << "avatar too large";
    co_return std::nullopt;
  }
  QImage image;
  if (!image.loadFromData(body)) {
    qCWarning(lc_screens) << "avatar is not an image";
    co_return std::nullopt;
  }
  const QPixmap pixmap = QPixmap::fromImage(image);
  cache_.insert(address, pixmap);
  co_return pixmap;
}

}  // namespace tavro
