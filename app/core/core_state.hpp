#pragma once

#include "core/general_config.hpp"
#include "core/proxy_groups.hpp"
#include "base/preference_keys.hpp"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <optional>

namespace tavro {

class CoreBridge;
class CoreHome;
class PreferencesStore;

// What the engine runs with as last read from it: the profile in force, its
// general settings and proxy groups, the profiles in the home, the node shown
// and the latencies measured; and the user's changes to them, remembered for
// the next start.
class CoreState : public QObject {
  Q_OBJECT

public:
  CoreState(CoreBridge& bridge, PreferencesStore& preferences, QObject* parent = nullptr);

  // The latency test the settings chose, over `default_url`.
  void load_latency_test(const QString& default_url);
  // The listening ports stored for the next start.
  void load_ports();

  // Reads the home's profiles, the settings and the groups again; the first error, or "".
  QString refresh(const CoreHome& home);
  QString refresh_general();
  QString refresh_proxies();

  bool change_setting(const QString& name, const QVariant& value);
  // Puts the stored ports back where the engine runs with 0.
  void repair_ports();
  bool change_port(const QString& setting, qint64 port);
  bool set_mode(const QString& mode);
  void restore_choices();
  void update_selected_node();
  bool select_node(const QString& group, const QString& node);
  void set_latency_test(const QString& url, std::chrono::milliseconds timeout);
  // A dashboard may switch allow-lan on through the controller; the user's
  // LAN preference still decides.
  void keep_lan_closed();
  QCoro::Task<void> test_group_delays(QStringList names);

  QStringList selector_groups() const;
  QString current_group() const;

  const QString& active_profile() const { return active_profile_; }
  void set_active_profile(const QString& name);
  const QStringList& profile_files() const { return profile_files_; }
  const QMap<QString, int>& delays() const { return delays_; }
  const std::optional<GeneralConfig>& general() const { return general_; }
  const ProxyGroups& proxies() const { return proxies_; }
  const QString& selected_node() const { return selected_node_; }
  void set_selected_node(const QString& node);

signals:
  void active_profile_changed(const QString& name);
  void profile_files_changed(const QStringList& files);
  void delays_changed();
  void general_changed();
  void proxies_changed();
  void selected_node_changed(const QString& node);
  void toast_requested(const QString& text);

private:
  // Toasts the nodes the engine left out, once per profile.
  void report_unsupported_nodes();
  void remember_node(const QString& group, const QString& node);

  CoreBridge& bridge_;
  PreferencesStore& preferences_;
  qint64 http_port_ = preference_defaults::http_port;
  qint64 socks_port_ = preference_defaults::socks_port;
  qint64 mixed_port_ = preference_defaults::mixed_port;
  QString active_profile_ = QStringLiteral("config.yaml");
  QString unsupported_reported_;  // the profile and left-out nodes last toasted
  QStringList profile_files_;
  QMap<QString, int> delays_;
  std::optional<GeneralConfig> general_;
  ProxyGroups proxies_;
  QString selected_node_;
};

}  // namespace tavro
