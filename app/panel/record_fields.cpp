#include "panel/record_fields.hpp"

#include <limits>

namespace tavro::record_fields {

namespace {

const char* type_name(const nlohmann::ordered_json& value) {
  if (value.is_number_float()) {
    return "real number";
  }
  if (value.is_number()) {
    return "integer";
  }
  return value.type_name();
}

bool wrong_type(const char* key, const char* wanted, const nlohmann::ordered_json& value,
                QString& error) {
  error = QStringLiteral("member \"%1\" is a %2, expected %3")
              .arg(QLatin1String(key), QLatin1String(type_name(value)), QLatin1String(wanted));
  return false;
}

const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

}  // namespace

bool read(const nlohmann::ordered_json& object, const char* key, std::optional<qint64>& field,
          QString& error) {
  field.reset();
  const auto* value = member(object, key);
  if (value == nullptr) {
    return true;
  }
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    field = value->get<qint64>();
    return true;
  }
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
    field = static_cast<qint64>(value->get<std::uint64_t>());
    return true;
  }
  return wrong_type(key, "integer", *value, error);
}

bool read(const nlohmann::ordered_json& object, const char* key, std::optional<QString>& field,
          QString& error) {
  field.reset();
  const auto* value = member(object, key);
  if (value == nullptr) {
    return true;
  }
  if (!value->is_string()) {
    return wrong_type(key, "text", *value, error);
  }
  field = QString::fromStdString(value->get<std::string>());
  return true;
}

bool read(const nlohmann::ordered_json& object, const char* key,
          std::optional<nlohmann::ordered_json>& field, QString&) {
  field.reset();
  if (const auto* value = member(object, key)) {
    field = *value;
  }
  return true;
}

void write(nlohmann::ordered_json& object, const char* key, const std::optional<qint64>& field) {
  object[key] = field ? nlohmann::ordered_json(*field) : nlohmann::ordered_json(nullptr);
}

void write(nlohmann::ordered_json& object, const char* key, const std::optional<QString>& field) {
  object[key] = field ? nlohmann::ordered_json(field->toStdString()) : nlohmann::ordered_json(nullptr);
}

void write(nlohmann::ordered_json& object, const char* key,
           const std::optional<nlohmann::ordered_json>& field) {
  object[key] = field ? *field : nlohmann::ordered_json(nullptr);
}

bool require_object(const nlohmann::ordered_json& value, QString& error) {
  if (value.is_object()) {
    return true;
  }
  error = QStringLiteral("payload is a %1, expected an object").arg(QLatin1String(type_name(value)));
  return false;
}

}  // namespace tavro::record_fields
