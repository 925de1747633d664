#include "panel/user_record.hpp"

#include "panel/record_fields.hpp"

namespace tavro {

using record_fields::read;
using record_fields::write;

std::optional<UserRecord> UserRecord::from_json(const nlohmann::ordered_json& object, QString* error) {
  QString reason;
  UserRecord record;
  const bool ok = record_fields::require_object(object, reason) &&
      read(object, "email", record.email, reason) &&
      read(object, "transfer_enable", record.transfer_enable, reason) &&
      read(object, "created_at", record.created_at, reason) &&
      read(object, "expired_at", record.expired_at, reason) &&
      read(object, "commission_balance", record.commission_balance, reason) &&
      read(object, "plan_id", record.plan_id, reason) &&
      read(object, "uuid", record.uuid, reason) &&
      read(object, "avatar_url", record.avatar_url, reason) &&
      read(object, "last_login_at", record.last_login_at, reason);
  return record_fields::record_or_error(ok, std::move(record), reason, error);
}

nlohmann::ordered_json UserRecord::to_json() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  write(object, "email", email);
  write(object, "transfer_enable", transfer_enable);
  write(object, "created_at", created_at);
  write(object, "expired_at", expired_at);
  write(object, "commission_balance", commission_balance);
  write(object, "plan_id", plan_id);
  write(object, "uuid", uuid);
  write(object, "avatar_url", avatar_url);
  write(object, "last_login_at", last_login_at);
  return object;
}

}  // namespace tavro
