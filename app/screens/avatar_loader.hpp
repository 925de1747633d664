#pragma once

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace tavro {

// Fetches avatar pictures and keeps each decoded one for the process, so
// rebuilding the personal centre does not fetch again. A failed fetch is not
// kept: the next showing tries again.
class AvatarLoader : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds default_timeout{8000};
  static constexpr qint64 max_bytes = 2 * 1024 * 1024;

  explicit AvatarLoader(std::chrono::milliseconds timeout = default_timeout,
                        QObject* parent = nullptr);
  // Loads still waiting end with no picture.
  ~AvatarLoader() override;

  // The picture, or none when the address is not http(s), the fetch fails or
  // times out, the answer is too large, or it is not an image.
  QCoro::Task<std::optional<QPixmap>> load(QUrl address);
  std::optional<QPixmap> cached(const QUrl& address) const;

  // base, "/", the e-mail percent-encoded, ".png".
  static QUrl avatar_address(const QString& base, const QString& email);

 private:
  std::chrono::milliseconds timeout_;
  QNetworkAccessManager network_;
  QHash<QUrl, QPixmap> cache_;
  bool closing_ = false;
};

}  // namespace tavro
