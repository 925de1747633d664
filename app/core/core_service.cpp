#include "core/core_service.hpp"

#include "core/controller_client.hpp"
#include "core/core_bridge.hpp"
#include "core/core_log.hpp"
#include "base/log_scrubber.hpp"
#include "base/preference_keys.hpp"
#include "base/preferences_store.hpp"
#include "base/qt_scheduler.hpp"
#include "base/text_lookup.hpp"
#include "core/engine_launch.hpp"
#include "core/http_download.hpp"
#include "core/lan_guard.hpp"
#include "core/preference_write.hpp"
#include "core/profile_writer.hpp"
#include "core/proxy_provider_store.hpp"
#include "core/rule_provider_store.hpp"
#include "core/rule_set_converter.hpp"
#include "core/tun_switch.hpp"
#include "core/yaml_reader.hpp"

#include <QPointer>

#include <QCoroSignal>
#include <QCoroTimer>

namespace tavro {
namespace {

PreferencesStore& preferences() { return PreferencesStore::instance(); }

}  // namespace

std::optional<QString>& CoreService::subscription_url_cache() {
  static std::optional<QString> cache;
  return cache;
}

std::unique_ptr<CoreService> CoreService::construct(Options&& options, QString* error) {
  const QString file = options.library.isEmpty() ? CoreBridge::library_file_name(CoreBridge::host_os()) : options.library;
  if (QString failure = CoreBridge::open(file); !failure.isEmpty()) {
    if (error) *error = failure;
    return nullptr;
  }
  return std::unique_ptr<CoreService>(new CoreService(std::move(options), CoreBridge::current()));
}

QCoro::Task<std::unique_ptr<CoreService>> CoreService::create(Options options, QString* error) {
  QString failure;
  auto service = construct(std::move(options), &failure);
  if (!service) {
    qCCritical(lc_core).noquote() << "init cs error" << failure;
    if (error) *error = failure;
    co_return std::unique_ptr<CoreService>();
  }
  if (failure = co_await service->start(); !failure.isEmpty()) {
    qCCritical(lc_core).noquote() << "start cs error" << failure;
    if (error) *error = failure;
    co_return std::unique_ptr<CoreService>();
  }
  co_return service;
}

QCoro::Task<std::unique_ptr<CoreService>> CoreService::create_with_fallback(Options options, QString* error) {
  QString failure;
  auto service = construct(std::move(options), &failure);
  if (!service) {
    qCCritical(lc_core).noquote() << "init cs error" << failure;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    service = construct(std::move(options), &failure);
    if (!service && error) *error = failure;
    co_return service;
  }
  failure = co_await service->start();
  if (!failure.isEmpty()) {
    if (error) *error = failure;
    co_return std::unique_ptr<CoreService>();
  }
  co_return service;
}

CoreService::CoreService(Options options, CoreBridge* bridge)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : system_scheduler()),
      bridge_(bridge),
      traffic_(*bridge, clock_, options_.traffic_interval),
      system_proxy_(std::move(options_.system_proxy), preferences()),
      state_(*bridge, preferences()),
      updater_({*bridge, ControllerClient::instance(), home_, state_, preferences(), subscription_url_cache()},
               {options_.subscription_source, options_.download, options_.clock, options_.schedule_tick}) {
  state_.load_latency_test(options_.latency_test_url);
  connect(&state_, &CoreState::active_profile_changed, this, &CoreService::active_profile_changed);
  connect(&state_, &CoreState::profile_files_changed, this, &CoreService::profile_files_changed);
  connect(&state_, &CoreState::delays_changed, this, &CoreService::delays_changed);
  connect(&state_, &CoreState::general_changed, this, &CoreService::general_changed);
  connect(&state_, &CoreState::proxies_changed, this, &CoreService::proxies_changed);
  connect(&state_, &CoreState::selected_node_changed, this, &CoreService::selected_node_changed);
  connect(&state_, &CoreState::toast_requested, this, &CoreService::toast_requested);
  connect(&traffic_, &TrafficPoller::sampled, this, &CoreService::take_traffic);
  connect(&system_proxy_, &SystemProxyControl::on_changed, this, &CoreService::system_proxy_on_changed);
  connect(&system_proxy_, &SystemProxyControl::toast_requested, this, &CoreService::toast_requested);
  connect(&updater_, &ProfileUpdater::toast_requested, this, &CoreService::toast_requested);
  connect(&updater_, &ProfileUpdater::busy_changed, this, &CoreService::busy_changed);
  connect(&updater_, &ProfileUpdater::subscription_usage_changed, this, &CoreService::subscription_usage_changed);
  connect(&updater_, &ProfileUpdater::subscription_load_finished, this, &CoreService::subscription_load_finished);
  tun_switch_ = std::make_unique<TunSwitch>(preferences(), clock_);
  connect(tun_switch_.get(), &TunSwitch::state_changed, this, &CoreService::tun_mode_changed);
  connect(tun_switch_.get(), &TunSwitch::failed, this, &CoreService::toast_requested);
}

bool CoreService::tun_mode() const { return tun_switch_->on(); }

CoreService::~CoreService() { traffic_.stop(); }

QCoro::Task<QString> CoreService::start() {
  QPointer<CoreService> self(this);
  starting_ = true;
  const QString error = run_start();
  if (!self) co_return error;
  starting_ = false;
  start_result_ = error;
  emit start_finished(error);
  co_return error;
}

QCoro::Task<QString> CoreService::initialised() {
  if (start_result_) co_return *start_result_;
  if (!starting_) co_return co_await start();
  const QString error = co_await qCoro(this, &CoreService::start_finished);
  co_return error;
}

QString CoreService::run_start() {
  state_.load_ports();
  ControllerClient::instance().set_base_url(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(options_.controller_port)));
  if (QString failure = home_.prepare(options_.app_data_dir, options_.assets_dir); !failure.isEmpty()) return failure;

  if (QString failure = launch_engine(*bridge_, ControllerClient::instance(), home_, options_.controller_port);
      !failure.isEmpty()) {
    return failure;
  }
  QTimer::singleShot(0, this, [this] { deferred_start(); });
  qCInfo(lc_core) << "init cs ok.";
  if (CoreBridge::host_os() != CoreBridge::HostOs::windows) {
    running_notice_ = clock_.after(options_.running_notice_delay, [this] {
      if (options_.notify) options_.notify(lookup(QStringLiteral("Is running")));
    });
  }
  return QString();
}

QCoro::Task<void> CoreService::deferred_start() {
  QPointer<CoreService> self(this);
  qCInfo(lc_core) << "init clash service";
  traffic_.start();
  const auto loaded = co_await updater_.load_subscription_profile();
  if (!self) co_return;
  updater_.schedule().record(updater_.downloaded());
  updater_.schedule().start();
  if (!loaded) {
    qCCritical(lc_core).noquote() << "deferred start stopped:" << loaded.error;
    emit deferred_start_finished(false);
    co_return;
  }
  qCDebug(lc_core) << "reload proxies ok.";
  const QString error = state_.refresh(home_);
  if (!error.isEmpty()) {
    qCCritical(lc_core).noquote() << "deferred start stopped:" << error;
    emit deferred_start_finished(false);
    co_return;
  }
  state_.restore_choices();
  tun_switch_->restore();  // not awaited: an administrator's password may be asked for
  state_.update_selected_node();
  state_.repair_ports();
  // Only a clean exit leaves the mark, and each start takes it: a run that was
  // killed or crashed never has the proxy switched on again.
  const bool reconnect =
      preferences().get_bool(preference_keys::proxy_was_on(), false) &&
      preferences().get_bool(preference_keys::reconnect_at_start(), true);
  write_preference(preferences(), preference_keys::proxy_was_on(), false);
  co_await clear_system_proxy(true);
  if (!self) co_return;
  if (reconnect) {
    qCInfo(lc_core) << "the proxy was on at exit: switching it on again";
    co_await set_system_proxy();
    if (!self) co_return;
  }
  emit deferred_start_finished(true);
}

void CoreService::take_traffic(double up, double down) {
  if (up != upload_rate_) {
    upload_rate_ = up;
    emit upload_rate_changed(up);
  }
  if (down != download_rate_) {
    download_rate_ = down;
    emit download_rate_changed(down);
  }
  emit traffic_sampled(upload_rate_, download_rate_);
  state_.keep_lan_closed();
}

QString CoreService::refresh() { return state_.refresh(home_); }

void CoreService::refresh_logged() {
  if (const QString error = state_.refresh(home_); !error.isEmpty()) qCWarning(lc_core).noquote() << "refresh error" << error;
}

void CoreService::repair_ports() { state_.repair_ports(); }

QCoro::Task<bool> CoreService::close() {
  QPointer<CoreService> self(this);
  qCInfo(lc_core) << "closing daemon";
  // A closed service must not keep calling into the engine once a second
  // sign-in starts another one.
  traffic_.stop();
  updater_.stop_provider_refresh();
  bool cleared = true;
  // First, inside the quit's time limit: nothing else puts the desktop's
  // setting back. A set still writing is not recorded yet but may point the
  // system at the engine any moment: the clear waits for it and wins.
  if (system_proxy_.set_in_flight() || preferences().get_bool(preference_keys::system_proxy(), false)) {
    cleared = co_await clear_system_proxy(false);
    if (!self) co_return cleared;
  }
  // The helper removes its routes before the user goes; a program cut off
  // by the quit's limit still loses them, when its end closes the helper's socket.
  co_await tun_switch_->turn_off_for_close();
  if (!self) co_return false;
  home_.release_lock();
  co_return cleared;
}

QCoro::Task<bool> CoreService::close_for_exit() {
  if (closed_for_exit_) co_return true;
  // The window's exit path and a signal's may meet: the later one takes the
  // earlier one's result instead of clearing a second time.
  if (closing_for_exit_) co_return co_await qCoro(this, &CoreService::exit_close_finished);
  QPointer<CoreService> self(this);
  closing_for_exit_ = true;
  // A set cut short by the exit was meant to end on: the next start finishes it.
  write_preference(preferences(), preference_keys::proxy_was_on(),
                   system_proxy_.is_on() || system_proxy_.set_in_flight());
  const bool closed = co_await close();
  if (!self) co_return closed;
  closing_for_exit_ = false;
  if (closed) closed_for_exit_ = true;
  emit exit_close_finished(closed);
  co_return closed;
}

// ---- profiles ----

QCoro::Task<QString> CoreService::convert_rule_sets(QString profile) { co_return co_await updater_.convert_rule_sets(profile); }

QCoro::Task<CoreResult<bool>> CoreService::apply_profile(QString path) { co_return co_await updater_.apply_profile(path); }

QCoro::Task<bool> CoreService::apply_default_profile() { co_return co_await updater_.apply_default_profile(); }

QCoro::Task<CoreResult<bool>> CoreService::load_subscription_profile() {
  co_return co_await updater_.load_subscription_profile();
}

// ---- settings, groups, latency ----

bool CoreService::change_setting(const QString& name, const QVariant& value) { return state_.change_setting(name, value); }

void CoreService::update_selected_node() { state_.update_selected_node(); }

bool CoreService::select_node(const QString& group, const QString& node) {
  if (!state_.select_node(group, node)) return false;
  refresh_logged();
  return true;
}

QCoro::Task<bool> CoreService::change_port(QString setting, qint64 port) {
  if (!state_.change_port(setting, port)) co_return false;
  if (system_proxy_.is_on()) co_await set_system_proxy();
  co_return true;
}

bool CoreService::set_mode(const QString& mode) { return state_.set_mode(mode); }

void CoreService::restore_choices() { state_.restore_choices(); }

void CoreService::set_global_mode(bool global) {
  state_.set_mode(global ? QStringLiteral("global") : QStringLiteral("rule"));
}

QCoro::Task<void> CoreService::test_group_delays(QStringList names) { co_await state_.test_group_delays(names); }

// ---- system proxy ----

QCoro::Task<void> CoreService::set_system_proxy() {
  if (!state_.general()) co_return;
  const GeneralConfig general = *state_.general();
  co_await system_proxy_.set(general);
}

QCoro::Task<bool> CoreService::clear_system_proxy(bool record) { co_return co_await system_proxy_.clear(record); }

// ---- fields ----

QVariantMap CoreService::delays_variant() const {
  QVariantMap out;
  for (auto it = state_.delays().begin(); it != state_.delays().end(); ++it) out.insert(it.key(), it.value());
  return out;
}

QVariant CoreService::general_variant() const {
  return state_.general() ? QVariant::fromValue(*state_.general()) : QVariant();
}

}  // namespace tavro
