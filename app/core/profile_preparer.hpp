#pragma once

#include "core/core_result.hpp"
#include "core/rule_provider_store.hpp"
#include "core/yaml_value.hpp"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tavro {

class CoreBridge;
class CoreHome;
class PreferencesStore;

// Makes a profile file fit for the engine before it loads: its http proxy
// providers downloaded, its rule providers expanded into rules, allow-lan
// closed while LAN sharing is off, and the engine's own check. A downloaded
// profile is untrusted: it is read once, within the engine's bounds and on a
// pool thread, and every step works on that one document.
class ProfilePreparer : public QObject {
  Q_OBJECT

public:
  ProfilePreparer(CoreBridge& bridge, const CoreHome& home, PreferencesStore& preferences, QObject* parent = nullptr);

  struct Prepared {
    // True when the engine accepts the file (rewritten in place where a step
    // changed it); false, with the file removed, when it refuses it.
    CoreResult<bool> accepted;
    std::optional<nlohmann::ordered_json> proxy_providers;
  };
  QCoro::Task<Prepared> prepare(QString path);
  // The profile text with its rule providers expanded, or "" when there is
  // nothing to rewrite or the rewrite failed.
  QCoro::Task<QString> convert_rule_sets(QString profile);
  // A profile file's "proxy-providers"; none without them or when unreadable.
  static QCoro::Task<std::optional<nlohmann::ordered_json>> proxy_providers_of(QString path);

signals:
  // The loading dialog: on while rule providers are fetched and expanded.
  void busy_changed(bool busy);

private:
  struct Read {
    YamlValue::Ptr doc;  // null: unreadable
    QString error;
    std::optional<nlohmann::ordered_json> proxy_providers;
    bool has_rule_providers = false;
    std::optional<std::vector<RuleProviderStore::Spec>> rule_providers;
  };
  static QCoro::Task<Read> read(QString text);
  // The document with its rule providers expanded; null when it has none or
  // the expansion failed (logged).
  QCoro::Task<YamlValue::Ptr> expand_rule_sets(Read read);

  CoreBridge& bridge_;
  const CoreHome& home_;
  PreferencesStore& preferences_;
};

}  // namespace tavro
