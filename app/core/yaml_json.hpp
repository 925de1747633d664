#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tavro {

// Turns a YAML document into plain JSON values (maps keep their order). Plain
// scalars resolve as YAML's core schema does; quoted scalars stay texts.
// Bounded, so a hostile profile cannot explode through aliases or nesting.
class YamlJson {
public:
  static constexpr int max_depth = 64;
  static constexpr long max_nodes = 500'000;

  static std::optional<nlohmann::ordered_json> parse(const QString& text, QString* error = nullptr);
};

}  // namespace tavro
