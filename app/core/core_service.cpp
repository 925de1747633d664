#include "core/core_service.hpp"

#include "core/controller_client.hpp"
#include "core/core_bridge.hpp"
#include "core/core_home.hpp"
#include "core/core_log.hpp"
#include "core/core_state.hpp"
#include "core/http_download.hpp"
#include "core/lan_guard.hpp"
#include "core/preference_write.hpp"
#include "core/profile_writer.hpp"
#include "core/proxy_provider_store.hpp"
#include "core/rule_provider_store.hpp"
#include "core/rule_set_converter.hpp"
#include "core/system_proxy_control.hpp"
#include "core/traffic_poller.hpp"
#include "core/yaml_reader.hpp"
#include "shell/log_scrubber.hpp"
#include "shell/preference_keys.hpp"
#include "shell/preferences_store.hpp"
#include "shell/text_lookup.hpp"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>

#include <array>
#include <filesystem>

namespace tavro {
namespace {

PreferencesStore& preferences() { return PreferencesStore::instance(); }

// 32 bytes from the system's random source, as hex: the controller's secret for one run.
QByteArray fresh_controller_secret() {
  std::array<quint32, 8> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex();
}

QString read_text(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return QString();
  }
  return QString::fromUtf8(file.readAll());
}

QString write_atomically(const QString& path, const QByteArray& bytes) {
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
  }
  return QString();
}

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
      bridge_(bridge),
      traffic_(*bridge, options_.traffic_interval),
      system_proxy_(std::move(options_.system_proxy), preferences()),
      state_(*bridge, preferences()) {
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
  connect(&provider_timer_, &QTimer::timeout, this, [this] { refresh_proxy_providers(); });
  schedule_ = std::make_unique<SubscriptionSchedule>(
      preferences(), [this] { return update_subscription(); }, options_.clock, options_.schedule_tick);
}

CoreService::~CoreService() { traffic_.stop(); }

QCoro::Task<QString> CoreService::start() {
  QPointer<CoreService> self(this);
  starting_ = true;
  const QString error = co_await run_start();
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

QCoro::Task<QString> CoreService::run_start() {
  state_.load_ports();
  ControllerClient::instance().set_base_url(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(options_.controller_port)));
  if (QString failure = home_.prepare(options_.app_data_dir, options_.assets_dir); !failure.isEmpty()) co_return failure;

  bridge_->set_home_dir(home_.dir().absolutePath());
  bridge_->clash_init(home_.dir().absolutePath());
  bridge_->set_config(home_.config_path());
  bridge_->set_ext_controller(options_.controller_port);
  // Set before the controller exists, so no other local program ever drives this engine.
  const QByteArray secret = fresh_controller_secret();
  if (const auto set = bridge_->set_ext_controller_secret(secret); !set || *set.value != 0) {
    qCWarning(lc_core).noquote() << "controller secret error" << (set ? QStringLiteral("refused") : set.error);
  }
  ControllerClient::instance().set_secret(secret);
  if (const auto parsed = bridge_->parse_options(); parsed && *parsed.value == 0) {
    qCInfo(lc_core) << "parse ok";
  } else if (!parsed) {
    qCWarning(lc_core).noquote() << "parse options error" << parsed.error;
  } else {
    // Whatever holds the controller port now is not ours: nothing may be sent to it.
    ControllerClient::instance().set_base_url(QUrl());
    const auto given = bridge_->get_start_error();
    QString reason = given ? *given.value : QString();
    if (reason.isEmpty()) reason = lookup(QStringLiteral("代理核心无法启动"));
    qCCritical(lc_core).noquote() << "parse options error" << reason;
    co_return reason;
  }

  QTimer::singleShot(0, this, [this] { deferred_start(); });
  qCInfo(lc_core) << "init cs ok.";
  if (CoreBridge::host_os() != CoreBridge::HostOs::windows) {
    QTimer::singleShot(options_.running_notice_delay, this, [this] {
      if (options_.notify) options_.notify(lookup(QStringLiteral("Is running")));
    });
  }
  co_return QString();
}

QCoro::Task<void> CoreService::deferred_start() {
  QPointer<CoreService> self(this);
  qCInfo(lc_core) << "init clash service";
  traffic_.start();
  const auto loaded = co_await load_subscription_profile();
  if (!self) co_return;
  schedule_->record(downloaded_);
  schedule_->start();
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

QCoro::Task<QString> CoreService::refresh() { co_return state_.refresh(home_); }

QString CoreService::refresh_general() { return state_.refresh_general(); }

QString CoreService::refresh_proxies() { return state_.refresh_proxies(); }

void CoreService::refresh_logged() {
  if (const QString error = state_.refresh(home_); !error.isEmpty()) qCWarning(lc_core).noquote() << "refresh error" << error;
}

QCoro::Task<void> CoreService::repair_ports() {
  state_.repair_ports();
  co_return;
}

QCoro::Task<bool> CoreService::close() {
  QPointer<CoreService> self(this);
  qCInfo(lc_core) << "closing daemon";
  // A closed service must not keep calling into the engine once a second
  // sign-in starts another one.
  traffic_.stop();
  provider_timer_.stop();
  bool cleared = true;
  if (preferences().get_bool(preference_keys::system_proxy(), false)) {
    cleared = co_await clear_system_proxy(false);
    if (!self) co_return cleared;
  }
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
  preferences().set(preference_keys::proxy_was_on(), system_proxy_.is_on());
  const bool closed = co_await close();
  if (!self) co_return closed;
  closing_for_exit_ = false;
  if (closed) closed_for_exit_ = true;
  emit exit_close_finished(closed);
  co_return closed;
}

// ---- profiles ----

namespace {

// The loading dialog of a conversion: closed however the conversion ends.
class BusyScope {
public:
  explicit BusyScope(CoreService* service) : service_(service) { emit service->busy_changed(true); }
  ~BusyScope() {
    if (service_) emit service_->busy_changed(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

private:
  QPointer<CoreService> service_;
};

}  // namespace

QCoro::Task<QString> CoreService::convert_rule_sets(QString profile) {
  QPointer<CoreService> self(this);
  // A downloaded profile is untrusted: it is read, within the engine's bounds,
  // and rewritten on a pool thread, so no text can hold up the window.
  struct Read {
    YamlValue::Ptr doc;
    std::optional<std::vector<RuleProviderStore::Spec>> specs;
    QString error;
  };
  // Futures are named: GCC 12 mishandles temporaries inside co_await expressions.
  QFuture<Read> reading = QtConcurrent::run([profile] {
    Read r;
    r.doc = YamlReader::read(profile, &r.error);
    const YamlValue* providers = r.doc && r.doc->is_map() ? r.doc->find_own("rule-providers") : nullptr;
    if (providers) r.specs = RuleProviderStore::read_specs(*providers, &r.error);
    return r;
  });
  const Read read = co_await reading;
  if (!self) co_return QString();
  if (!read.doc) {
    qCWarning(lc_core).noquote() << "profile not converted:" << read.error;
    co_return QString();
  }
  if (!read.doc->is_map() || !read.doc->find_own("rule-providers")) co_return QString();
  BusyScope busy(this);
  if (!read.specs) {
    qCWarning(lc_core).noquote() << "profile not converted:" << read.error;
    co_return QString();
  }
  RuleProviderStore store(home_.dir());
  PayloadTable payloads = co_await store.load(*read.specs);
  if (!self) co_return QString();
  struct Written {
    QString text;
    QString error;
  };
  QFuture<Written> writing = QtConcurrent::run([doc = read.doc, payloads = std::move(payloads)] {
    Written w;
    if (const auto converted = RuleSetConverter(payloads).convert(*doc, &w.error)) w.text = ProfileWriter().write(*converted);
    return w;
  });
  const Written written = co_await writing;
  if (!self) co_return QString();
  if (written.text.isEmpty()) qCWarning(lc_core).noquote() << "profile not converted:" << written.error;
  co_return written.text;
}

namespace {

// A downloaded profile's "proxy-providers", read with the same bounds as the
// rest of it and off the UI thread.
QCoro::Task<std::optional<nlohmann::ordered_json>> proxy_providers_of(QString profile) {
  // Named: GCC 12 mishandles temporaries inside co_await expressions.
  QFuture<std::optional<nlohmann::ordered_json>> reading =
      QtConcurrent::run([profile]() -> std::optional<nlohmann::ordered_json> {
        const YamlValue::Ptr doc = YamlReader::read(profile);
        const YamlValue* providers = doc && doc->is_map() ? doc->find_own("proxy-providers") : nullptr;
        if (!providers) return std::nullopt;
        return providers->to_json();
      });
  co_return co_await reading;
}

}  // namespace

QCoro::Task<void> CoreService::fetch_proxy_providers(QString profile) {
  QPointer<CoreService> self(this);
  const auto providers = co_await proxy_providers_of(profile);
  if (!self || !providers) co_return;
  co_await ProxyProviderStore(home_.dir()).fetch(*providers);
}

QCoro::Task<void> CoreService::schedule_provider_refresh(QString path) {
  QPointer<CoreService> self(this);
  QString error;
  const auto providers = co_await proxy_providers_of(read_text(path, &error));
  if (!self) co_return;
  const auto interval = providers ? ProxyProviderStore::refresh_interval(*providers) : std::nullopt;
  if (!interval) {
    provider_timer_.stop();
    co_return;
  }
  provider_profile_ = path;
  provider_timer_.start(*interval);
}

QCoro::Task<void> CoreService::refresh_proxy_providers() {
  QPointer<CoreService> self(this);
  const QString path = provider_profile_;
  // Only the profile in use is worth reloading for.
  if (QFileInfo(path).fileName() != state_.active_profile()) {
    provider_timer_.stop();
    co_return;
  }
  QString error;
  const auto providers = co_await proxy_providers_of(read_text(path, &error));
  if (!self || !providers) co_return;
  const int changed = co_await ProxyProviderStore(home_.dir()).fetch(*providers);
  if (!self || changed == 0) co_return;
  // The engine reads the new copies when it loads the profile again; the choices in groups stay.
  const auto result = co_await activate(path);
  if (!self) co_return;
  if (!result) qCWarning(lc_core).noquote() << "proxy providers refreshed, reload failed:" << result.error;
  refresh_logged();
}

QCoro::Task<CoreResult<bool>> CoreService::prepare_profile(QString path) {
  QPointer<CoreService> self(this);
  QString error;
  const QString text = read_text(path, &error);
  if (!error.isEmpty()) co_return CoreResult<bool>::fail(error);
  co_await fetch_proxy_providers(text);
  if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
  const QString converted = co_await convert_rule_sets(text);
  if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
  QString content = converted.isEmpty() ? text : converted;
  bool rewritten = !converted.isEmpty();
  if (!preferences().get_bool(preference_keys::allow_lan(), false)) {
    struct Guarded {
      bool readable = false;
      QString text;  // empty: nothing to change
      QString error;
    };
    QFuture<Guarded> guarding = QtConcurrent::run([content] {
      Guarded g;
      const YamlValue::Ptr doc = YamlReader::read(content, &g.error);
      g.readable = doc != nullptr;
      if (const YamlValue::Ptr closed = doc ? LanGuard::close_lan(*doc) : nullptr) g.text = ProfileWriter().write(*closed);
      return g;
    });
    const Guarded guarded = co_await guarding;
    if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
    if (!guarded.readable) {
      // What cannot be read cannot be checked for the LAN either.
      qCWarning(lc_core).noquote() << "profile refused:" << QFileInfo(path).fileName() << guarded.error;
      QFile::remove(path);
      co_return CoreResult<bool>{false, {}};
    }
    if (!guarded.text.isEmpty()) {
      qCInfo(lc_core).noquote() << "allow-lan set to false in" << QFileInfo(path).fileName() << "(LAN sharing is off)";
      content = guarded.text;
      rewritten = true;
    }
  }
  if (rewritten) {
    if (QString failure = write_atomically(path, content.toUtf8()); !failure.isEmpty()) {
      co_return CoreResult<bool>::fail(failure);
    }
  }
  // The engine's check reads the whole downloaded file: a pool thread does it,
  // so a large profile never holds the window (entry points may be called from any thread).
  CoreBridge* bridge = bridge_;
  QFuture<BridgeResult<qint64>> checking = QtConcurrent::run([bridge, path] { return bridge->is_config_valid(path); });
  const BridgeResult<qint64> valid = co_await checking;
  if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
  if (!valid) co_return CoreResult<bool>::fail(valid.error);
  if (*valid.value != 0) {
    qCWarning(lc_core).noquote() << "profile refused by the core:" << QFileInfo(path).fileName();
    QFile::remove(path);
    co_return CoreResult<bool>{false, {}};
  }
  co_return CoreResult<bool>{true, {}};
}

QCoro::Task<CoreResult<bool>> CoreService::activate(QString path) {
  QPointer<CoreService> self(this);
  const auto response = co_await ControllerClient::instance().put_configs(path);
  if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
  if (!response.ok) co_return CoreResult<bool>::fail(response.error);
  qCInfo(lc_core).noquote() << "config changed ret: " + QString::number(response.status);
  const QString name = QFileInfo(path).fileName();
  state_.set_active_profile(name);
  preferences().set(preference_keys::active_profile(), name);
  if (response.status == 204) {
    co_await schedule_provider_refresh(path);
    if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
    // A profile whose ports are 0 closes the listeners the system proxy points
    // at: every new profile gets the stored ports back, not only the first.
    if (state_.refresh_general().isEmpty()) state_.repair_ports();
    if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
  }
  co_return CoreResult<bool>{response.status == 204, {}};
}

QCoro::Task<CoreResult<bool>> CoreService::apply_profile(QString path) {
  QPointer<CoreService> self(this);
  if (!QFileInfo::exists(path)) {
    refresh_logged();
    co_return CoreResult<bool>{false, {}};
  }
  auto prepared = co_await prepare_profile(path);
  if (!self) co_return prepared;
  CoreResult<bool> result = prepared;
  if (prepared && *prepared.value) result = co_await activate(path);
  if (self) refresh_logged();
  co_return result;
}

QCoro::Task<bool> CoreService::apply_default_profile() {
  if (!home_.is_set()) {
    qCCritical(lc_core).noquote() << "change yaml error" << "home directory not set";
    co_return false;
  }
  const QString path = home_.config_path();
  const auto result = co_await apply_profile(path);
  if (!result) {
    qCCritical(lc_core).noquote() << "change yaml error" << result.error;
    co_return false;
  }
  co_return *result.value;
}

std::optional<QString> CoreService::subscription_url() {
  auto& cache = subscription_url_cache();
  if (cache && !cache->isEmpty()) {
    qCInfo(lc_core).noquote() << "got local sub url: " + address_for_display(*cache);
    return cache;
  }
  const std::optional<QString> url = options_.subscription_source ? options_.subscription_source() : std::nullopt;
  if (url) {
    cache = url->isEmpty() ? std::nullopt : url;
    qCInfo(lc_core).noquote() << "got sub url: " + address_for_display(*url);
    return url;
  }
  qCInfo(lc_core) << "got null sub url";
  return std::nullopt;
}

QCoro::Task<CoreResult<bool>> CoreService::load_subscription_profile() {
  QPointer<CoreService> self(this);
  if (loading_subscription_) {
    const auto [ok, error] = co_await qCoro(this, &CoreService::subscription_load_finished);
    co_return error.isEmpty() ? CoreResult<bool>{ok, {}} : CoreResult<bool>::fail(error);
  }
  loading_subscription_ = true;
  downloaded_ = false;
  auto result = CoreResult<bool>{false, {}};
  if (const std::optional<QString> url = subscription_url()) {
    result = co_await fetch_and_apply(url);
    if (!self) co_return result;
    if (result) qCDebug(lc_core).noquote() << "add profile rv: " + QString::fromLatin1(*result.value ? "true" : "false");
    if (result && *result.value) {
      if (QString error = refresh_proxies(); !error.isEmpty()) result = CoreResult<bool>::fail(error);
    }
  }
  loading_subscription_ = false;
  emit subscription_load_finished(result.value.value_or(false), result.error);
  co_return result;
}

QCoro::Task<bool> CoreService::update_subscription() {
  QPointer<CoreService> self(this);
  co_await load_subscription_profile();
  co_return self && downloaded_;
}

void CoreService::take_download_headers(const HttpDownload::Result& result) {
  // The server's hours win over the user's choice; "0" stands for none named.
  bool ok = false;
  const double hours = result.update_interval.trimmed().toDouble(&ok);
  const qint64 whole = ok && hours >= 1 && hours <= 24 * 365 ? static_cast<qint64>(hours) : 0;
  preferences().set(preference_keys::subscription_server_update_hours(), QString::number(whole));
  if (auto usage = SubscriptionUsage::parse(result.userinfo); usage && usage != usage_) {
    usage_ = usage;
    emit subscription_usage_changed();
  }
}

QCoro::Task<void> CoreService::store_profile_url(std::optional<QString> url) {
  const QString key = preference_keys::subscription_address();
  const QVariant value = address_for_display(url.value_or(QString()));
  co_await preferences().set(key, value);
}

QCoro::Task<CoreResult<bool>> CoreService::fetch_and_apply(std::optional<QString> url_text) {
  QPointer<CoreService> self(this);
  const QString target = home_.profile_path();
  // The download goes to a file of its own and replaces the profile only once the
  // core accepts it, so a broken or bogus download never costs the last good one.
  const QString part = home_.part_path();
  const QUrl url(url_text.value_or(QString()), QUrl::TolerantMode);
  bool downloaded = false;
  HttpDownload::Result fetched;
  if (url_text && url_text->isEmpty()) {
    // The panel handed out an empty address: nothing to download, which the
    // user is told like any other failed download.
    emit toast_requested(QStringLiteral("Error: the subscription address is empty"));
  } else if (url.isValid()) {
    QFile sink(part);
    QString error;
    if (!sink.open(QIODevice::WriteOnly | QIODevice::Truncate) || !sink.setPermissions(CoreHome::owner_only_file)) {
      error = QStringLiteral("cannot write %1: %2").arg(part, sink.errorString());
    } else {
      const HttpDownload::Options options = options_.download;
      fetched = co_await HttpDownload::get(url, &sink, options);
      sink.close();
      if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
      if (!fetched.ok) error = fetched.error;
      downloaded = fetched.ok;
    }
    if (!downloaded) {
      QFile::remove(part);
      emit toast_requested(QStringLiteral("Error: ") + error);
    }
  }
  if (downloaded) {
    auto prepared = co_await prepare_profile(part);
    if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
    if (!prepared) {
      QFile::remove(part);
      co_return prepared;
    }
    if (*prepared.value) {
      std::error_code ec;
      std::filesystem::rename(QFile::encodeName(part).toStdString(), QFile::encodeName(target).toStdString(), ec);
      if (ec) {
        QFile::remove(part);
        co_return CoreResult<bool>::fail(QStringLiteral("cannot replace %1: %2").arg(target, QString::fromStdString(ec.message())));
      }
      auto activated = co_await activate(target);
      if (!self) co_return activated;
      refresh_logged();
      if (!activated) co_return activated;
      if (*activated.value) {
        downloaded_ = true;
        take_download_headers(fetched);
        // An update the user asked for ends a back-off too.
        schedule_->record(true);
        const QDateTime now = options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
        preferences().set(preference_keys::subscription_updated_at(), now.toUTC().toString(Qt::ISODate));
        co_await store_profile_url(url_text);
        qCInfo(lc_core) << "change config ok.";
      }
      co_return activated;
    }
    emit toast_requested(QStringLiteral("Error: the downloaded profile is not valid"));
    if (!QFileInfo::exists(target)) co_return CoreResult<bool>{false, {}};
    // Keep the last good profile in force, but report that the download was not taken.
    const auto previous = co_await apply_profile(target);
    if (!previous) co_return previous;
    co_return CoreResult<bool>{false, {}};
  }
  if (!QFileInfo::exists(target)) co_return CoreResult<bool>{false, {}};
  auto applied = co_await apply_profile(target);
  if (!self) co_return applied;
  if (applied && *applied.value) {
    co_await store_profile_url(url_text);
    qCInfo(lc_core) << "change config ok.";
  }
  co_return applied;
}

// ---- settings, groups, latency ----

QCoro::Task<bool> CoreService::change_setting(QString name, QVariant value) { co_return state_.change_setting(name, value); }

QStringList CoreService::selector_groups() const { return state_.selector_groups(); }

QCoro::Task<void> CoreService::update_selected_node() {
  state_.update_selected_node();
  co_return;
}

QCoro::Task<bool> CoreService::select_node(QString group, QString node) {
  if (!state_.select_node(group, node)) co_return false;
  refresh_logged();
  co_return true;
}

QCoro::Task<bool> CoreService::change_port(QString setting, qint64 port) {
  if (!state_.change_port(setting, port)) co_return false;
  if (system_proxy_.is_on()) co_await set_system_proxy();
  co_return true;
}

void CoreService::set_latency_test(const QString& url, std::chrono::milliseconds timeout) {
  state_.set_latency_test(url, timeout);
}

QString CoreService::current_group() const { return state_.current_group(); }

QCoro::Task<bool> CoreService::set_mode(QString mode) { co_return state_.set_mode(mode); }

QCoro::Task<void> CoreService::restore_choices() {
  state_.restore_choices();
  co_return;
}

QCoro::Task<void> CoreService::set_global_mode(bool global) {
  state_.set_mode(global ? QStringLiteral("global") : QStringLiteral("rule"));
  co_return;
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
