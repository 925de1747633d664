#include "core/subscription_usage.hpp"

#include <QList>

namespace tavro {

std::optional<SubscriptionUsage> SubscriptionUsage::parse(const QByteArray& header) {
  std::optional<qint64> upload, download, total, expire;
  for (const QByteArray& field : header.split(';')) {
    const qsizetype equals = field.indexOf('=');
    if (equals < 0) continue;
    const QByteArray name = field.left(equals).trimmed().toLower();
    bool ok = false;
    // Some servers write the figures as reals ("1.2e10"); bytes are whole.
    const double number = field.mid(equals + 1).trimmed().toDouble(&ok);
    if (!ok || number < 0 || number > 9.0e18) continue;
    const auto value = static_cast<qint64>(number);
    if (name == "upload") upload = value;
    else if (name == "download") download = value;
    else if (name == "total") total = value;
    else if (name == "expire" && value > 0) expire = value;  // 0: no expiry
  }
  if (!upload || !download || !total) return std::nullopt;
  return SubscriptionUsage{*upload, *download, *total, expire};
}

}  // namespace tavro
