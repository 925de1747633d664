#include "core/rule_set_converter.hpp"

#include "core/yaml_reader.hpp"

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
  const YamlValue::Ptr doc = YamlReader::read(text);
  if (const YamlValue* payload = doc && doc->is_map() ? doc->find_own("payload") : nullptr) {
    if (payload->kind() == YamlValue::Kind::list) {
      for (const auto& item : payload->items()) {
        if (item->kind() != YamlValue::Kind::scalar || (!item->is_text() && !item->to_json().is_number())) continue;
        const QString entry = QString::fromStdString(item->text()).trimmed();
        if (!entry.isEmpty()) entries << entry;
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

YamlValue::Ptr RuleSetConverter::convert(const YamlValue& profile, QString* error) const {
  auto fail = [error](const QString& why) -> YamlValue::Ptr {
    if (error) *error = why;
    return nullptr;
  };
  if (!profile.is_map()) return fail(QStringLiteral("profile is not a map"));
  const YamlValue* rules = profile.find_own("rules");
  if (!rules || rules->kind() != YamlValue::Kind::list) return fail(QStringLiteral("profile has no rule list"));

  std::vector<YamlValue::Ptr> new_rules;
  for (const auto& rule : rules->items()) {
    if (!rule->is_text()) {
      const char* what = rule->kind() == YamlValue::Kind::list ? "a list"
                         : rule->kind() == YamlValue::Kind::map ? "a map"
                                                                 : nullptr;
      return fail(QStringLiteral("rule is not a text: ") +
                  (what ? QString::fromLatin1(what) : QString::fromStdString(rule->text())));
    }
    const QString text = QString::fromStdString(rule->text());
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
    for (const QString& line : *expanded) new_rules.push_back(YamlValue::scalar(line.toStdString(), false));
  }
  std::vector<YamlValue::Entry> entries = profile.entries();
  const YamlValue::Ptr rewritten = YamlValue::list(std::move(new_rules));
  for (auto& [key, value] : entries) {
    if (value.get() == rules && !key->is_merge_key() && key->text() == "rules") value = rewritten;
  }
  return YamlValue::map(std::move(entries));
}

}  // namespace tavro
