#pragma once

#include "core/yaml_value.hpp"

#include <QString>

#include <nlohmann/json.hpp>

namespace tavro {

// Block-style YAML for a JSON-like value. Texts are always quoted so the engine
// never reinterprets a node name or a rule as a number, a boolean or null; a
// value read as a number, a truth value or a merge key keeps the exact text it
// was read with.
class ProfileWriter {
public:
  explicit ProfileWriter(QString indent_step = QStringLiteral("  "));

  QString write(const YamlValue& value) const;
  QString write(const nlohmann::ordered_json& value) const;

private:
  void write_value(const YamlValue& value, const QString& indent, QString& out) const;
  void write_text(const QString& text, const QString& indent, QString& out) const;

  QString indent_step_;
};

}  // namespace tavro
