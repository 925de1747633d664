#pragma once

#include <QByteArray>
#include <QMetaType>

#include <optional>

namespace tavro {

// The traffic figures a subscription's server sends with its profile, in bytes;
// the expiry in seconds since 1970-01-01 UTC.
struct SubscriptionUsage {
  qint64 upload = 0;
  qint64 download = 0;
  qint64 total = 0;
  std::optional<qint64> expire;

  // "upload=N; download=N; total=N; expire=N", fields in any order, unknown
  // ones ignored. None unless upload, download and total are all whole numbers.
  static std::optional<SubscriptionUsage> parse(const QByteArray& header);

  friend bool operator==(const SubscriptionUsage&, const SubscriptionUsage&) = default;
};

}  // namespace tavro

Q_DECLARE_METATYPE(tavro::SubscriptionUsage)
