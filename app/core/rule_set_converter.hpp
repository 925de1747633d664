#pragma once

#include "core/yaml_value.hpp"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tavro {

// Provider name to its rules in classical form ("DOMAIN-SUFFIX,x", "IP-CIDR,y"),
// without a target policy.
using PayloadTable = std::map<QString, QStringList>;

// Rewrites a profile's rule list without RULE-SET rules: each one is replaced by
// its provider's rules aimed at the rule's policy, or dropped when the provider
// has no payload.
class RuleSetConverter {
public:
  explicit RuleSetConverter(PayloadTable payloads);

  // Provider rules in classical form for a provider's behaviour ("domain",
  // "ipcidr", "classical"); an unknown behaviour gives none.
  static std::optional<QStringList> expand_payload(const QString& behavior, const QStringList& entries);

  // Entries of a provider file: the "payload" list of a YAML map, or else one
  // entry per non-empty, non-comment line.
  static QStringList parse_payload(const QString& text);

  // The new rules for one rule-set rule's fields; none when the conversion must fail.
  static std::optional<QStringList> expand_rule(const QStringList& rule_fields, const QStringList& lines);

  // The rewritten document, or null with the error that stops the conversion.
  // Every value but the rule list is the one read, texts exactly as they were.
  YamlValue::Ptr convert(const YamlValue& profile, QString* error) const;

private:
  PayloadTable payloads_;
};

}  // namespace tavro
