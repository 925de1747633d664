#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace tavro {

// One plan offered for sale, from an element of the "get_plans" payload.
// Prices in hundredths of the currency unit.
// Every field is optional; a plain value with no identity of its own.
struct PlanRecord {
  std::optional<qint64> capacity_limit;
  std::optional<QString> content;
  std::optional<qint64> created_at;
  std::optional<qint64> group_id;
  std::optional<qint64> half_year_price;
  std::optional<qint64> id;
  std::optional<qint64> month_price;
  std::optional<QString> name;
  std::optional<qint64> onetime_price;
  std::optional<qint64> quarter_price;
  std::optional<qint64> renew;
  std::optional<qint64> reset_price;
  std::optional<qint64> reset_traffic_method;
  std::optional<qint64> show;
  std::optional<qint64> sort;
  std::optional<qint64> speed_limit;
  std::optional<qint64> three_year_price;
  std::optional<qint64> transfer_enable;
  std::optional<qint64> two_year_price;
  std::optional<qint64> updated_at;
  std::optional<qint64> year_price;

  // Fails, with the reason in `error`, when `object` is not an object or a
  // member has another JSON type than its field. Unlisted members are dropped.
  static std::optional<PlanRecord> from_json(const nlohmann::ordered_json& object,
                                         QString* error = nullptr);
  // The fields under their keys in field order; absent fields as null.
  nlohmann::ordered_json to_json() const;
};

}  // namespace tavro

Q_DECLARE_METATYPE(tavro::PlanRecord)
