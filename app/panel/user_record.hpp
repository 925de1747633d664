#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace tavro {

// The user's account information, from the "user_info" payload.
// Every field is optional; a plain value with no identity of its own.
struct UserRecord {
  std::optional<QString> email;
  std::optional<qint64> transfer_enable;
  std::optional<qint64> created_at;
  std::optional<qint64> expired_at;
  std::optional<qint64> commission_balance;
  std::optional<qint64> plan_id;
  std::optional<QString> uuid;
  std::optional<QString> avatar_url;
  std::optional<qint64> last_login_at;

  // Fails, with the reason in `error`, when `object` is not an object or a
  // member has another JSON type than its field. Unlisted members are dropped.
  static std::optional<UserRecord> from_json(const nlohmann::ordered_json& object,
                                         QString* error = nullptr);
  // The fields under their keys in field order; absent fields as null.
  nlohmann::ordered_json to_json() const;
};

}  // namespace tavro

Q_DECLARE_METATYPE(tavro::UserRecord)
