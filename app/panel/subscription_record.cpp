#include "panel/subscription_record.hpp"

#include "panel/record_fields.hpp"

namespace tavro {

using record_fields::read;
using record_fields::write;

std::optional<SubscriptionRecord> SubscriptionRecord::from_json(const nlohmann::ordered_json& object, QString* error) {
  QString reason;
  SubscriptionRecord record;
  const bool ok = record_fields::require_object(object, reason) &&
      read(object, "d", record.d, reason) &&
      read(object, "u", record.u, reason) &&
      read(object, "email", record.email, reason) &&
      read(object, "expired_at", record.expired_at, reason) &&
      read(object, "plan", record.plan, reason) &&
      read(object, "plan_id", record.plan_id, reason) &&
      read(object, "reset_day", record.reset_day, reason) &&
      read(object, "subscribe_url", record.subscribe_url, reason) &&
      read(object, "token", record.token, reason) &&
      read(object, "transfer_enable", record.transfer_enable, reason) &&
      read(object, "uuid", record.uuid, reason);
  return record_fields::record_or_error(ok, std::move(record), reason, error);
}

nlohmann::ordered_json SubscriptionRecord::to_json() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  write(object, "d", d);
  write(object, "u", u);
  write(object, "email", email);
  write(object, "expired_at", expired_at);
  write(object, "plan", plan);
  write(object, "plan_id", plan_id);
  write(object, "reset_day", reset_day);
  write(object, "subscribe_url", subscribe_url);
  write(object, "token", token);
  write(object, "transfer_enable", transfer_enable);
  write(object, "uuid", uuid);
  return object;
}

std::optional<QString> SubscriptionRecord::plan_name() const {
  if (!plan || !plan->is_object()) {
    return std::nullopt;
  }
  const auto it = plan->find("name");
  if (it == plan->end() || !it->is_string()) {
    return std::nullopt;
  }
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace tavro
