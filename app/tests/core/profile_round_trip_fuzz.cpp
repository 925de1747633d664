// libFuzzer target: any text as a profile and as a rule provider. What the
// YAML reader accepts, the profile writer must write so that it reads back to
// the same values with the same texts, before and after the rule sets are
// converted; the provider store reads the document's providers whatever
// their types.
#include "core/profile_writer.hpp"
#include "core/rule_provider_store.hpp"
#include "core/rule_set_converter.hpp"
#include "core/yaml_reader.hpp"
#include "tests/support/yaml_json.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using Json = nlohmann::ordered_json;

// Small enough that every input stays fast; the bounds themselves have tests.
tavro::YamlReader::Bounds fuzz_bounds() {
  tavro::YamlReader::Bounds bounds;
  bounds.max_nodes = 20'000;
  return bounds;
}

void round_trip(const tavro::YamlValue& value) {
  const QString written = tavro::ProfileWriter().write(value);
  const auto back = tavro::YamlReader::read(written);
  if (!back || !(*back == value)) __builtin_trap();
  // The JSON view agrees too: numbers stay numbers, texts texts.
  if (back->to_json() != value.to_json()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList entries = tavro::RuleSetConverter::parse_payload(text);
  for (const char* behavior : {"domain", "ipcidr", "classical"}) {
    (void)tavro::RuleSetConverter::expand_payload(QString::fromLatin1(behavior), entries);
  }
  const auto profile = tavro::YamlReader::read(text, nullptr, fuzz_bounds());
  if (!profile) return 0;
  round_trip(*profile);
  if (!profile->is_map()) return 0;
  if (const tavro::YamlValue* providers = profile->find_own("rule-providers")) {
    QString error;
    (void)tavro::RuleProviderStore::read_specs(*providers, &error);
  }
  const auto classical = tavro::RuleSetConverter::expand_payload(QStringLiteral("classical"), entries);
  const tavro::RuleSetConverter converter({{QStringLiteral("p"), classical.value_or(QStringList{})}});
  QString error;
  if (const auto converted = converter.convert(*profile, &error)) round_trip(*converted);
  return 0;
}
