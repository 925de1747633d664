#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// Strict member reading shared by the panel records: a missing or null member
// leaves the field absent; a member of another JSON type fails the whole record.
namespace tavro::record_fields {

bool read(const nlohmann::ordered_json& object, const char* key, std::optional<qint64>& field,
          QString& error);
bool read(const nlohmann::ordered_json& object, const char* key, std::optional<QString>& field,
          QString& error);
// Any JSON value, kept as it came.
bool read(const nlohmann::ordered_json& object, const char* key,
          std::optional<nlohmann::ordered_json>& field, QString& error);

void write(nlohmann::ordered_json& object, const char* key, const std::optional<qint64>& field);
void write(nlohmann::ordered_json& object, const char* key, const std::optional<QString>& field);
void write(nlohmann::ordered_json& object, const char* key,
           const std::optional<nlohmann::ordered_json>& field);

// Fails with a message when `value` is not an object.
bool require_object(const nlohmann::ordered_json& value, QString& error);

// The record when every member read, else none with the reason in `error` (when given).
template <typename Record>
std::optional<Record> record_or_error(bool ok, Record record, const QString& reason, QString* error) {
  if (!ok) {
    if (error != nullptr) {
      *error = reason;
    }
    return std::nullopt;
  }
  return record;
}

}  // namespace tavro::record_fields
