#include "panel/plan_record.hpp"

#include "panel/record_fields.hpp"

namespace tavro {

using record_fields::read;
using record_fields::write;

std::optional<PlanRecord> PlanRecord::from_json(const nlohmann::ordered_json& object, QString* error) {
  QString reason;
  PlanRecord record;
  const bool ok = record_fields::require_object(object, reason) &&
      read(object, "capacity_limit", record.capacity_limit, reason) &&
      read(object, "content", record.content, reason) &&
      read(object, "created_at", record.created_at, reason) &&
      read(object, "group_id", record.group_id, reason) &&
      read(object, "half_year_price", record.half_year_price, reason) &&
      read(object, "id", record.id, reason) &&
      read(object, "month_price", record.month_price, reason) &&
      read(object, "name", record.name, reason) &&
      read(object, "onetime_price", record.onetime_price, reason) &&
      read(object, "quarter_price", record.quarter_price, reason) &&
      read(object, "renew", record.renew, reason) &&
      read(object, "reset_price", record.reset_price, reason) &&
      read(object, "reset_traffic_method", record.reset_traffic_method, reason) &&
      read(object, "show", record.show, reason) &&
      read(object, "sort", record.sort, reason) &&
      read(object, "speed_limit", record.speed_limit, reason) &&
      read(object, "three_year_price", record.three_year_price, reason) &&
      read(object, "transfer_enable", record.transfer_enable, reason) &&
      read(object, "two_year_price", record.two_year_price, reason) &&
      read(object, "updated_at", record.updated_at, reason) &&
      read(object, "year_price", record.year_price, reason);
  return record_fields::record_or_error(ok, std::move(record), reason, error);
}

nlohmann::ordered_json PlanRecord::to_json() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  write(object, "capacity_limit", capacity_limit);
  write(object, "content", content);
  write(object, "created_at", created_at);
  write(object, "group_id", group_id);
  write(object, "half_year_price", half_year_price);
  write(object, "id", id);
  write(object, "month_price", month_price);
  write(object, "name", name);
  write(object, "onetime_price", onetime_price);
  write(object, "quarter_price", quarter_price);
  write(object, "renew", renew);
  write(object, "reset_price", reset_price);
  write(object, "reset_traffic_method", reset_traffic_method);
  write(object, "show", show);
  write(object, "sort", sort);
  write(object, "speed_limit", speed_limit);
  write(object, "three_year_price", three_year_price);
  write(object, "transfer_enable", transfer_enable);
  write(object, "two_year_price", two_year_price);
  write(object, "updated_at", updated_at);
  write(object, "year_price", year_price);
  return object;
}

}  // namespace tavro
