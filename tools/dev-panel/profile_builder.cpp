#include "profile_builder.hpp"

namespace tavro {

namespace {

struct Provider {
  const char* name;
  const char* behavior;
  std::vector<const char*> payload;
};

const std::vector<Provider>& providers() {
  static const std::vector<Provider> list{
      {"lan-cidrs", "ipcidr", {"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}},
      {"direct-domains", "domain", {"+.tavro.test", "localhost"}},
      {"proxy-classical", "classical", {"DOMAIN-SUFFIX,example.com", "DOMAIN-KEYWORD,tavro-proxy"}},
  };
  return list;
}

}  // namespace

std::optional<ProfileBuilder> ProfileBuilder::from_entries(const QStringList& entries,
                                                           QString* error) {
  ProfileBuilder builder;
  for (const QString& entry : entries) {
    YAML::Node node;
    try {
      node = YAML::Load(entry.toStdString());
    } catch (const YAML::Exception& e) {
      *error = QStringLiteral("node %1: %2").arg(entry, QString::fromStdString(e.what()));
      return std::nullopt;
    }
    if (!node.IsMap() || !node["name"] || !node["name"].IsScalar() ||
        node["name"].Scalar().empty()) {
      *error = QStringLiteral("node %1: expected a map with a name").arg(entry);
      return std::nullopt;
    }
    const QString name = QString::fromStdString(node["name"].Scalar());
    if (builder.names_.contains(name)) {
      *error = QStringLiteral("node %1: the name is given twice").arg(name);
      return std::nullopt;
    }
    builder.names_.append(name);
    builder.nodes_.push_back(node);
  }
  return builder;
}

QByteArray ProfileBuilder::profile(const QString& base_url, int mixed_port) const {
  YAML::Node root;
  root["mixed-port"] = mixed_port;
  root["allow-lan"] = false;
  root["mode"] = "rule";
  root["log-level"] = "info";

  YAML::Node proxies(YAML::NodeType::Sequence);
  for (const YAML::Node& node : nodes_) {
    proxies.push_back(node);
  }
  root["proxies"] = proxies;

  YAML::Node groups(YAML::NodeType::Sequence);
  YAML::Node select;
  select["name"] = "Proxy";
  select["type"] = "select";
  select["proxies"].push_back("DIRECT");
  if (!names_.isEmpty()) {
    select["proxies"].push_back("Auto");
  }
  for (const QString& name : names_) {
    select["proxies"].push_back(name.toStdString());
  }
  groups.push_back(select);
  if (!names_.isEmpty()) {
    YAML::Node auto_group;
    auto_group["name"] = "Auto";
    auto_group["type"] = "url-test";
    for (const QString& name : names_) {
      auto_group["proxies"].push_back(name.toStdString());
    }
    // Served by the panel itself, so latency tests stay on this machine.
    auto_group["url"] = (base_url + QStringLiteral("/generate_204")).toStdString();
    auto_group["interval"] = 300;
    groups.push_back(auto_group);
  }
  root["proxy-groups"] = groups;

  YAML::Node rule_providers;
  for (const Provider& p : providers()) {
    YAML::Node provider;
    provider["type"] = "http";
    provider["behavior"] = p.behavior;
    provider["url"] = (base_url + QStringLiteral("/rules/%1.yaml").arg(QLatin1String(p.name))).toStdString();
    provider["path"] = std::string("./rules/") + p.name + ".yaml";
    provider["interval"] = 86400;
    rule_providers[p.name] = provider;
  }
  root["rule-providers"] = rule_providers;

  YAML::Node rules(YAML::NodeType::Sequence);
  rules.push_back("RULE-SET,lan-cidrs,DIRECT");
  rules.push_back("RULE-SET,direct-domains,DIRECT");
  rules.push_back("RULE-SET,proxy-classical,Proxy");
  rules.push_back("DOMAIN-SUFFIX,tavro.test,DIRECT");
  rules.push_back("MATCH,Proxy");
  root["rules"] = rules;

  YAML::Emitter out;
  out << root;
  return QByteArray(out.c_str()) + '\n';
}

QStringList ProfileBuilder::rule_provider_names() {
  QStringList names;
  for (const Provider& p : providers()) {
    names.append(QLatin1String(p.name));
  }
  return names;
}

QByteArray ProfileBuilder::rule_provider(const QString& name) {
  for (const Provider& p : providers()) {
    if (name == QLatin1String(p.name)) {
      YAML::Node root;
      for (const char* line : p.payload) {
        root["payload"].push_back(line);
      }
      YAML::Emitter out;
      out << root;
      return QByteArray(out.c_str()) + '\n';
    }
  }
  return {};
}

}  // namespace tavro
