#include "core/rule_set_converter.hpp"

#include "core/yaml_json.hpp"

#include <QHostAddress>

namespace tavro {
namespace {

const QString rule_set = QStringLiteral("RULE-SET");
const QString no_resolve = QStringLiteral("no-resolve");

bool is_ip_rule(const QString& type) {
  return type == QLatin1String("IP-CIDR") || type == QLatin1String("IP-CIDR6") ||
         type == QLatin1String("GEOIP") || type == QLatin1String("SRC-IP-CIDR");
}

}  // namespace

RuleSetConverter::RuleSetConverter(PayloadTable payloads) : payloads_(std::move(payloads)) {}

std::optional<QStringList> RuleSetConverter::expand_payload(const QString& behavior,
                                                            const QStringList& entries) {
  QStringList out;
  if (behavior == QLatin1String("domain")) {
    for (const QString& entry : entries) {
      if (entry.startsWith(QLatin1String("+."))) {
        out << QStringLiteral("DOMAIN-SUFFIX,") + entry.mid(2);
      } else if (entry.startsWith(QLatin1Char('.'))) {
        out << QStringLiteral("DOMAIN-SUFFIX,") + entry.mid(1);
      } else {
        out << QStringLiteral("DOMAIN,") + entry;
      }
    }
    return out;
  }
  if (behavior == QLatin1String("ipcidr")) {
    for (const QString& entry : entries) {
      out << (entry.contains(QLatin1Char(':')) ? QStringLiteral("IP-CIDR6,") : QStringLiteral("IP-CIDR,")) +
                 entry;
    }
    return out;
  }
  if (behavior == QLatin1String("classical")) return entries;
  return std::nullopt;
}

QStringList RuleSetConverter::parse_payload(const QString& text) {
  QStringList entries;
  if (auto doc = YamlJson::parse(text); doc && doc->is_object() && doc->contains("payload")) {
    const auto& payload = (*doc)["payload"];
    if (payload.is_array()) {
      for (const auto& item : payload) {
        if (item.is_string()) {
          const QString entry = QString::fromStdString(item.get<std::string>()).trimmed();
          if (!entry.isEmpty()) entries << entry;
        } else if (item.is_number()) {
          entries << QString::fromStdString(item.dump());
        }
      }
    }
    return entries;
  }
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    entries << line;
  }
  return entries;
}

std::optional<QStringList> RuleSetConverter::expand_rule(const QStringList& rule_fields,
                                                         const QStringList& lines) {
  const QString& policy = rule_fields.at(2);
  const bool set_no_resolve = rule_fields.mid(3).contains(no_resolve);
  QStringList out;
  for (const QString& line : lines) {
    QStringList fields = line.split(QLatin1Char(','));
    if (fields.first().size() < 2) return std::nullopt;
    bool numeric = false;
    fields.first().left(2).toInt(&numeric, 10);
    const auto subnet = QHostAddress::parseSubnet(fields.first());
    if (subnet.first.protocol() == QAbstractSocket::IPv6Protocol) {
      fields.prepend(QStringLiteral("IP-CIDR6"));
    } else if ((numeric && fields.first().at(0).isDigit()) || !subnet.first.isNull()) {
      // A bare prefix such as "1.0.0.0/8" is an IP rule too, not only "10.x".
      fields.prepend(QStringLiteral("IP-CIDR"));
    }
    if (line.contains(no_resolve)) {
      fields.insert(fields.size() - 1, policy);
    } else {
      fields.append(policy);
      // The rule-set rule's no-resolve applies to its IP rules; it stays the last field.
      if (set_no_resolve && is_ip_rule(fields.first())) fields.append(no_resolve);
    }
    out << fields.join(QLatin1Char(','));
  }
  return out;
}

std::optional<nlohmann::ordered_json> RuleSetConverter::convert(const nlohmann::ordered_json& profile,
                                                                QString* error) const {
  auto fail = [error](const QString& why) -> std::optional<nlohmann::ordered_json> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!profile.is_object()) return fail(QStringLiteral("profile is not a map"));
  auto rules = profile.find("rules");
  if (rules == profile.end() || !rules->is_array()) return fail(QStringLiteral("profile has no rule list"));

  auto new_rules = nlohmann::ordered_json::array();
  for (const auto& rule : *rules) {
    if (!rule.is_string()) return fail(QStringLiteral("rule is not a text: ") + QString::fromStdString(rule.dump()));
    const QString text = QString::fromStdString(rule.get<std::string>());
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.first() != rule_set) {
      if (!fields.contains(QString())) new_rules.push_back(rule);
      continue;
    }
    if (fields.size() < 3) return fail(QStringLiteral("rule-set rule without a policy: ") + text);
    auto payload = payloads_.find(fields.at(1));
    if (payload == payloads_.end()) continue;
    auto expanded = expand_rule(fields, payload->second);
    if (!expanded) return fail(QStringLiteral("bad rule in provider ") + fields.at(1));
    for (const QString& line : *expanded) new_rules.push_back(line.toStdString());
  }
  nlohmann::ordered_json out = profile;
  out["rules"] = std::move(new_rules);
  return out;
}

}  // namespace tavro
