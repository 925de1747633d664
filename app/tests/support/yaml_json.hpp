#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tavro {

// Turns a YAML document into plain JSON values (maps keep their order). Plain
// scalars resolve as YAML's core schema does; quoted scalars stay texts. Read
// within YamlReader's bounds, so a hostile profile cannot explode through
// aliases, merge keys or nesting.
class YamlJson {
public:
  static std::optional<nlohmann::ordered_json> parse(const QString& text, QString* error = nullptr);
};

}  // namespace tavro
