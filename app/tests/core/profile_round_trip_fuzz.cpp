// libFuzzer target: any text as a profile and as a rule provider. What the
// YAML reader accepts, the profile writer must write so that it reads back to
// the same values, before and after the rule sets are converted.
#include "core/profile_writer.hpp"
#include "core/rule_set_converter.hpp"
#include "core/yaml_json.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using Json = nlohmann::ordered_json;

void round_trip(const Json& value) {
  const QString written = tavro::ProfileWriter().write(value);
  const auto back = tavro::YamlJson::parse(written);
  if (!back || *back != value) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList entries = tavro::RuleSetConverter::parse_payload(text);
  for (const char* behavior : {"domain", "ipcidr", "classical"}) {
    (void)tavro::RuleSetConverter::expand_payload(QString::fromLatin1(behavior), entries);
  }
  const auto profile = tavro::YamlJson::parse(text);
  if (!profile) return 0;
  round_trip(*profile);
  if (!profile->is_object()) return 0;
  const auto classical = tavro::RuleSetConverter::expand_payload(QStringLiteral("classical"), entries);
  const tavro::RuleSetConverter converter({{QStringLiteral("p"), classical.value_or(QStringList{})}});
  QString error;
  if (const auto converted = converter.convert(*profile, &error)) round_trip(*converted);
  return 0;
}
