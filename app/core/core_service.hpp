#pragma once

#include "core/core_home.hpp"
#include "core/core_result.hpp"
#include "core/core_state.hpp"
#include "core/general_config.hpp"
#include "core/http_download.hpp"
#include "core/profile_updater.hpp"
#include "core/proxy_groups.hpp"
#include "core/subscription_schedule.hpp"
#include "core/subscription_usage.hpp"
#include "core/system_proxy_control.hpp"
#include "core/traffic_poller.hpp"
#include "platform/system_proxy.hpp"
#include "base/preference_keys.hpp"

#include <QCoroTask>
#include <QDir>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavro {

class CoreBridge;
class TunSwitch;

// The proxy core of the signed-in user as the screens see it: reactive fields
// and the operations they call. It starts the engine and runs the start-up and
// exit sequences; the work itself is done by its parts: the home (CoreHome),
// the engine's mirrored state and the user's choices (CoreState), profiles and
// the subscription (ProfileUpdater), the system proxy (SystemProxyControl) and
// the traffic rates (TrafficPoller).
class CoreService : public QObject {
  Q_OBJECT
  Q_PROPERTY(double upload_rate READ upload_rate NOTIFY upload_rate_changed)
  Q_PROPERTY(double download_rate READ download_rate NOTIFY download_rate_changed)
  Q_PROPERTY(QStringList profile_files READ profile_files NOTIFY profile_files_changed)
  Q_PROPERTY(QString active_profile READ active_profile NOTIFY active_profile_changed)
  Q_PROPERTY(QVariantMap delays READ delays_variant NOTIFY delays_changed)
  Q_PROPERTY(QVariant general READ general_variant NOTIFY general_changed)
  Q_PROPERTY(tavro::ProxyGroups proxies READ proxies NOTIFY proxies_changed)
  Q_PROPERTY(bool system_proxy_on READ system_proxy_on NOTIFY system_proxy_on_changed)
  Q_PROPERTY(QString selected_node READ selected_node WRITE set_selected_node NOTIFY selected_node_changed)
  Q_PROPERTY(bool tun_mode READ tun_mode NOTIFY tun_mode_changed)

public:
  // The subscription address as the account knows it: none without a record or
  // without an address in it.
  using SubscriptionSource = ProfileUpdater::SubscriptionSource;

  struct Options {
    QString library;                  // empty: the bare name for this system
    QString app_data_dir;             // empty: the platform's application data directory
    QString assets_dir;               // empty: found beside the program
    quint16 controller_port = preference_defaults::controller_port;
    QString latency_test_url = preference_defaults::latency_test_url();
    std::unique_ptr<SystemProxy> system_proxy;  // null: this system's
    SubscriptionSource subscription_source;     // null: no subscription
    std::function<void(const QString&)> notify;  // the desktop notice; null: none
    // The subscription download: User-Agent "clash", 15 s for the head and 15 s for the body,
    // at most HttpDownload::default_max_bytes.
    HttpDownload::Options download;
    std::chrono::milliseconds traffic_interval{1000};
    std::chrono::milliseconds running_notice_delay{3000};
    // Wall time and every timer of the core (traffic, subscription schedule, provider
    // refresh, the running notice); null: the system's.
    Scheduler* clock = nullptr;
    std::chrono::milliseconds schedule_tick{std::chrono::minutes(1)};
  };

  // Options wired to the registered services and the fixed settings.
  static Options default_options();

  // Opens the engine library; none with the reason when that fails (and
  // `options` is then left as it was, for another try).
  static std::unique_ptr<CoreService> construct(Options&& options, QString* error);
  // Construction and start, for the start-up sequence: null, with the reason
  // in `error` when given, when either fails.
  static QCoro::Task<std::unique_ptr<CoreService>> create(Options options, QString* error = nullptr);
  // For the sign-in: construction and start; when construction fails ("init cs
  // error"), one more construction after a zero delay, handed back unstarted.
  // Null with the reason in `error` when that fails too, or when start fails.
  static QCoro::Task<std::unique_ptr<CoreService>> create_with_fallback(Options options, QString* error = nullptr);

  ~CoreService() override;

  // Operations keep their awaitable form for the screens and the shell, also
  // where the work underneath is a plain call into the engine.
  QCoro::Task<QString> start();  // empty text on success
  // The result of this service's start, waiting for one under way; starts it
  // only when no start has run yet.
  QCoro::Task<QString> initialised();
  QString refresh();
  void repair_ports();
  // False when the system proxy could not be cleared: it may still point at
  // the core, so the program must not end as if all were well.
  QCoro::Task<bool> close();
  // The close of the program's exit: whichever exit path comes first runs it,
  // once it succeeded; a failed one may be tried again.
  QCoro::Task<bool> close_for_exit();

  QCoro::Task<CoreResult<bool>> apply_profile(QString path);
  QCoro::Task<bool> apply_default_profile();
  // One download at a time: a call while one is under way waits for its answer.
  QCoro::Task<CoreResult<bool>> load_subscription_profile();
  SubscriptionSchedule& subscription_schedule() { return updater_.schedule(); }
  // The figures the subscription's server sent with the last profile; none when it sent none.
  const std::optional<SubscriptionUsage>& subscription_usage() const { return updater_.usage(); }
  // The profile text with its rule providers expanded, or "" when there is
  // nothing to rewrite or the rewrite failed.
  QCoro::Task<QString> convert_rule_sets(QString profile);

  QString refresh_general() { return state_.refresh_general(); }
  QString refresh_proxies() { return state_.refresh_proxies(); }
  bool change_setting(const QString& name, const QVariant& value);
  QStringList selector_groups() const { return state_.selector_groups(); }
  void update_selected_node();
  bool select_node(const QString& group, const QString& node);
  void set_global_mode(bool global);
  // "rule", "global" or "direct"; the choice is remembered for the next start.
  bool set_mode(const QString& mode);
  // Puts back the remembered mode and each selector group's node; a node the
  // profile no longer has gives way to the group's first.
  void restore_choices();
  // A listening port chosen in the settings: "port" (HTTP), "socks-port" or
  // "mixed-port". Stored for the next start and kept by later profiles; a
  // system proxy that is on follows the new port.
  QCoro::Task<bool> change_port(QString setting, qint64 port);
  // The address and time-out of the latency test, stored for the next start.
  void set_latency_test(const QString& url, std::chrono::milliseconds timeout) { state_.set_latency_test(url, timeout); }
  static QString latency_url_key() { return preference_keys::latency_test_url(); }
  static QString latency_timeout_key() { return preference_keys::latency_timeout_ms(); }
  // The selector group whose node the home tab shows; empty without one.
  QString current_group() const { return state_.current_group(); }
  QCoro::Task<void> test_group_delays(QStringList names);

  QCoro::Task<void> set_system_proxy();
  QCoro::Task<bool> clear_system_proxy(bool record = true);  // false when the OS refused

  // Preference keys of the remembered choices.
  static QString mode_key() { return preference_keys::proxy_mode(); }
  static QString nodes_key() { return preference_keys::selected_nodes(); }
  static QString proxy_was_on_key() { return preference_keys::proxy_was_on(); }
  // Whether a proxy that was on at exit is switched on again at the next start (default on).
  static QString reconnect_key() { return preference_keys::reconnect_at_start(); }
  // When the subscription profile was last downloaded and applied (ISO 8601, UTC).
  static QString subscription_updated_key() { return preference_keys::subscription_updated_at(); }

  // The subscription address remembered for this sign-in; the sign-out forgets it.
  static std::optional<QString>& subscription_url_cache();

  const QDir& home_dir() const { return home_.dir(); }
  // The sign-out's clean-up: the subscription profile and the rule-provider
  // cache go with the user who downloaded them.
  void remove_subscription_files() { home_.remove_subscription_files(); }
  bool holds_lock() const { return home_.holds_lock(); }
  bool traffic_refresh_running() const { return traffic_.running(); }
  double upload_rate() const { return upload_rate_; }
  double download_rate() const { return download_rate_; }
  const QStringList& profile_files() const { return state_.profile_files(); }
  const QString& active_profile() const { return state_.active_profile(); }
  const QMap<QString, int>& delays() const { return state_.delays(); }
  const std::optional<GeneralConfig>& general() const { return state_.general(); }
  const ProxyGroups& proxies() const { return state_.proxies(); }
  bool system_proxy_on() const { return system_proxy_.is_on(); }
  const QString& selected_node() const { return state_.selected_node(); }
  void set_selected_node(const QString& node) { state_.set_selected_node(node); }
  // TUN mode: the switch the settings and the tray share (tun_switch.hpp).
  bool tun_mode() const;
  TunSwitch& tun_switch() { return *tun_switch_; }

signals:
  void upload_rate_changed(double);
  void download_rate_changed(double);
  void profile_files_changed(const QStringList&);
  void active_profile_changed(const QString&);
  void delays_changed();
  void general_changed();
  void proxies_changed();
  void system_proxy_on_changed(bool);
  void selected_node_changed(const QString&);
  void tun_mode_changed();
  // Each traffic tick's rates in KiB/s, changed or not: the traffic chart's samples.
  void traffic_sampled(double up, double down);
  // Drawn by the shell: a transient message, and the loading dialog.
  void toast_requested(const QString& text);
  void busy_changed(bool busy);
  // The deferred start has run to its end (ok) or stopped at a failing step.
  void deferred_start_finished(bool ok);
  void start_finished(const QString& error);
  void exit_close_finished(bool closed);
  void subscription_usage_changed();
  void subscription_load_finished(bool ok, const QString& error);

private:
  explicit CoreService(Options options, CoreBridge* bridge);

  QString run_start();
  QCoro::Task<void> deferred_start();
  void take_traffic(double up, double down);
  // A refresh whose result nobody waits for: its error is logged.
  void refresh_logged();
  QVariantMap delays_variant() const;
  QVariant general_variant() const;

  Options options_;
  Scheduler& clock_;
  CoreBridge* bridge_;
  TrafficPoller traffic_;
  SystemProxyControl system_proxy_;
  CoreHome home_;
  CoreState state_;
  ProfileUpdater updater_;
  bool closed_for_exit_ = false;
  bool closing_for_exit_ = false;
  bool starting_ = false;
  std::optional<QString> start_result_;

  double upload_rate_ = 0.0;
  double download_rate_ = 0.0;
  std::unique_ptr<TunSwitch> tun_switch_;
  Scheduler::Call running_notice_;
};

}  // namespace tavro
