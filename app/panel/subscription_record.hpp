#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace tavro {

// The user's subscription, from the "get_sub" payload. Traffic in bytes,
// times in seconds since 1970-01-01 UTC.
// Every field is optional; a plain value with no identity of its own.
struct SubscriptionRecord {
  std::optional<qint64> d;
  std::optional<qint64> u;
  std::optional<QString> email;
  std::optional<qint64> expired_at;
  std::optional<nlohmann::ordered_json> plan;
  std::optional<qint64> plan_id;
  std::optional<qint64> reset_day;
  std::optional<QString> subscribe_url;
  std::optional<QString> token;
  std::optional<qint64> transfer_enable;
  std::optional<QString> uuid;

  // Fails, with the reason in `error`, when `object` is not an object or a
  // member has another JSON type than its field. Unlisted members are dropped.
  static std::optional<SubscriptionRecord> from_json(const nlohmann::ordered_json& object,
                                         QString* error = nullptr);
  // The fields under their keys in field order; absent fields as null.
  nlohmann::ordered_json to_json() const;

  // The plan object's "name" when it is a text.
  std::optional<QString> plan_name() const;
};

}  // namespace tavro

Q_DECLARE_METATYPE(tavro::SubscriptionRecord)
