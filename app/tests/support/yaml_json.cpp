#include "tests/support/yaml_json.hpp"

#include "core/yaml_reader.hpp"

namespace tavro {

std::optional<nlohmann::ordered_json> YamlJson::parse(const QString& text, QString* error) {
  const YamlValue::Ptr value = YamlReader::read(text, error);
  if (!value) return std::nullopt;
  return value->to_json();
}

}  // namespace tavro
