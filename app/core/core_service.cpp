#include "core/core_service.hpp"

#include "core/controller_client.hpp"
#include "core/core_bridge.hpp"
#include "core/core_log.hpp"
#include "core/http_download.hpp"
#include "core/lan_guard.hpp"
#include "core/profile_writer.hpp"
#include "core/proxy_provider_store.hpp"
#include "core/rule_provider_store.hpp"
#include "core/rule_set_converter.hpp"
#include "core/tun_switch.hpp"
#include "core/yaml_reader.hpp"
#include "shell/log_scrubber.hpp"
#include "shell/preferences_store.hpp"
#include "shell/text_lookup.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>

#include <array>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavro {
namespace {

const QString config_file = QStringLiteral("config.yaml");
const QString country_file = QStringLiteral("Country.mmdb");
const QString lock_file = QStringLiteral("clash.lock");
const QString profile_file = QStringLiteral("velk.yaml");

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyDir = kOwnerOnlyFile | QFileDevice::ExeOwner;

PreferencesStore& preferences() { return PreferencesStore::instance(); }

QString find_assets_dir() {
  // Beside the build tree's bin/ or the installed program's share/ folder.
  const QString app_dir = QCoreApplication::applicationDirPath();
  for (const QString& candidate : {app_dir + QStringLiteral("/../assets"),
                                   app_dir + QStringLiteral("/../share/tavro-pro/assets"),
                                   app_dir + QStringLiteral("/assets")}) {
    if (QFileInfo::exists(candidate + QStringLiteral("/tp/clash/config.yaml"))) return QDir::cleanPath(candidate);
  }
  return QDir::cleanPath(app_dir + QStringLiteral("/../assets"));
}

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
    : options_(std::move(options)), bridge_(bridge), system_proxy_(std::move(options_.system_proxy)) {
  if (!system_proxy_) system_proxy_ = SystemProxy::create();
  // The settings' choice, once made, over the built-in address.
  bridge_->set_test_url(preferences().get_text(latency_url_key(), options_.latency_test_url));
  if (const qint64 timeout = preferences().get_int(latency_timeout_key(), 0); timeout > 0) {
    bridge_->set_test_timeout(std::chrono::milliseconds(timeout));
  }
  traffic_timer_.setInterval(options_.traffic_interval);
  connect(&traffic_timer_, &QTimer::timeout, this, &CoreService::traffic_tick);
  connect(&provider_timer_, &QTimer::timeout, this, [this] { refresh_proxy_providers(); });
  schedule_ = std::make_unique<SubscriptionSchedule>(
      preferences(), [this] { return update_subscription(); }, options_.clock, options_.schedule_tick);
  tun_switch_ = std::make_unique<TunSwitch>(preferences());
  connect(tun_switch_.get(), &TunSwitch::state_changed, this, &CoreService::tun_mode_changed);
  connect(tun_switch_.get(), &TunSwitch::failed, this, &CoreService::toast_requested);
}

bool CoreService::tun_mode() const { return tun_switch_->on(); }

CoreService::~CoreService() {
  traffic_timer_.stop();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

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
  const QString base = options_.app_data_dir.isEmpty()
                           ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                           : options_.app_data_dir;
  if (base.isEmpty()) co_return QStringLiteral("Unable to get application support directory");
  home_dir_ = QDir(base);
  http_port_ = preferences().get_int(QStringLiteral("http-port"), 12346);
  socks_port_ = preferences().get_int(QStringLiteral("socks-port"), 12347);
  mixed_port_ = preferences().get_int(QStringLiteral("mixed-port"), 7896);
  ControllerClient::instance().set_base_url(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(options_.controller_port)));

  home_dir_ = QDir(home_dir_.filePath(QStringLiteral("clash")));
  home_dir_set_ = true;
  if (!home_dir_.exists() && !QDir().mkpath(home_dir_.path())) {
    co_return QStringLiteral("cannot create %1").arg(home_dir_.path());
  }
  // The home holds the subscription profile with its node passwords and the
  // engine's log of where the user went: the user's alone. A profile left by
  // an older version is made private too.
  QFile::setPermissions(home_dir_.path(), kOwnerOnlyDir);
  if (home_dir_.exists(profile_file)) QFile::setPermissions(home_dir_.filePath(profile_file), kOwnerOnlyFile);

  const QString assets = (options_.assets_dir.isEmpty() ? find_assets_dir() : options_.assets_dir) + QStringLiteral("/tp/clash/");
  {
    QFile country(assets + country_file);
    if (!country.open(QIODevice::ReadOnly)) co_return QStringLiteral("missing built-in asset %1").arg(country.fileName());
    // A database the user put here is theirs: never overwritten.
    if (!home_dir_.exists(country_file)) {
      if (QString failure = write_atomically(home_dir_.filePath(country_file), country.readAll()); !failure.isEmpty()) {
        co_return failure;
      }
    }
  }
  {
    QFile config(assets + config_file);
    if (!config.open(QIODevice::ReadOnly)) co_return QStringLiteral("missing built-in asset %1").arg(config.fileName());
    if (QString failure = write_atomically(home_dir_.filePath(config_file), config.readAll()); !failure.isEmpty()) {
      co_return failure;
    }
  }

  take_lock();
  // A half download left by a run that was killed: with the lock held no other
  // instance can be writing it.
  if (locked_) QFile::remove(home_dir_.filePath(profile_file + QStringLiteral(".part")));

  bridge_->set_home_dir(home_dir_.absolutePath());
  bridge_->clash_init(home_dir_.absolutePath());
  bridge_->set_config(home_dir_.absoluteFilePath(config_file));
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

void CoreService::remove_subscription_files() {
  if (!home_dir_set_) return;
  bool removed = true;
  for (const QString& name : {profile_file, profile_file + QStringLiteral(".part")}) {
    if (home_dir_.exists(name)) removed = QFile::remove(home_dir_.filePath(name)) && removed;
  }
  if (QDir providers(home_dir_.filePath(QStringLiteral("providers"))); providers.exists()) {
    removed = providers.removeRecursively() && removed;
  }
  if (!removed) qCWarning(lc_core).noquote() << "the subscription profile or its rule providers could not be removed";
}

void CoreService::take_lock() {
  const QString path = home_dir_.absoluteFilePath(lock_file);
  if (lock_fd_ < 0) lock_fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    qCCritical(lc_core).noquote() << "acquire lock error" << QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    qCCritical(lc_core).noquote() << "acquire lock error" << QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  locked_ = true;
}

QCoro::Task<void> CoreService::deferred_start() {
  QPointer<CoreService> self(this);
  qCInfo(lc_core) << "init clash service";
  traffic_timer_.start();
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
  const QString error = co_await refresh();
  if (!self) co_return;
  if (!error.isEmpty()) {
    qCCritical(lc_core).noquote() << "deferred start stopped:" << error;
    emit deferred_start_finished(false);
    co_return;
  }
  co_await restore_choices();
  if (!self) co_return;
  tun_switch_->restore();  // not awaited: an administrator's password may be asked for
  co_await update_selected_node();
  if (!self) co_return;
  co_await repair_ports();
  if (!self) co_return;
  // Only a clean exit leaves the mark, and each start takes it: a run that was
  // killed or crashed never has the proxy switched on again.
  const bool reconnect =
      preferences().get_bool(proxy_was_on_key(), false) && preferences().get_bool(reconnect_key(), true);
  preferences().set(proxy_was_on_key(), false);
  co_await clear_system_proxy(true);
  if (!self) co_return;
  if (reconnect) {
    qCInfo(lc_core) << "the proxy was on at exit: switching it on again";
    co_await set_system_proxy();
    if (!self) co_return;
  }
  emit deferred_start_finished(true);
}

void CoreService::traffic_tick() {
  const auto traffic = bridge_->get_traffic();
  if (!traffic) {
    qCCritical(lc_core).noquote() << "traffic error" << traffic.error;
    return;
  }
  QJsonParseError parse_error{};
  const QJsonDocument doc = QJsonDocument::fromJson(traffic.value->toUtf8(), &parse_error);
  const QJsonValue up = doc.object().value(QLatin1String("Up"));
  const QJsonValue down = doc.object().value(QLatin1String("Down"));
  if (parse_error.error != QJsonParseError::NoError || !up.isDouble() || !down.isDouble()) {
    qCCritical(lc_core).noquote() << "traffic error: unreadable" << *traffic.value;
    return;
  }
  if (const double v = up.toDouble() / 1024.0; v != upload_rate_) {
    upload_rate_ = v;
    emit upload_rate_changed(v);
  }
  if (const double v = down.toDouble() / 1024.0; v != download_rate_) {
    download_rate_ = v;
    emit download_rate_changed(v);
  }
  emit traffic_sampled(upload_rate_, download_rate_);
  keep_lan_closed();
}

void CoreService::keep_lan_closed() {
  if (preferences().get_bool(QStringLiteral("allow-lan"), false)) return;
  if (!refresh_general().isEmpty() || !general_ || general_->allow_lan != true) return;
  qCWarning(lc_core) << "allow-lan was switched on through the controller while LAN sharing is off; switched off again";
  bridge_->change_config_field(QStringLiteral(R"({"allow-lan":false})"));
  refresh_general();
}

QCoro::Task<QString> CoreService::refresh() {
  if (!profile_files_.isEmpty()) {
    profile_files_.clear();
    emit profile_files_changed(profile_files_);
  }
  if (home_dir_set_) {
    const QFileInfoList entries =
        home_dir_.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
      if (!entry.absoluteFilePath().toLower().endsWith(QLatin1String(".yaml"))) continue;
      profile_files_ << entry.absoluteFilePath();
      emit profile_files_changed(profile_files_);
      qCInfo(lc_core).noquote() << "detected: " + entry.absoluteFilePath();
    }
  }
  if (QString error = refresh_general(); !error.isEmpty()) co_return error;
  co_return refresh_proxies();
}

QString CoreService::refresh_general() {
  const auto text = bridge_->get_configs();
  if (!text) return text.error;
  QJsonParseError parse_error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.value->toUtf8(), &parse_error);
  if (parse_error.error != QJsonParseError::NoError) return QStringLiteral("get_configs: ") + parse_error.errorString();
  GeneralConfig read = GeneralConfig::from_json(doc.object());
  if (general_ != read) {
    general_ = std::move(read);
    emit general_changed();
  }
  return QString();
}

QString CoreService::refresh_proxies() {
  const auto text = bridge_->get_proxies();
  if (!text) return text.error;
  QString error;
  auto groups = ProxyGroups::parse(text.value->toUtf8(), &error);
  if (!groups) return QStringLiteral("get_proxies: ") + error;
  if (!(proxies_ == *groups)) {
    proxies_ = std::move(*groups);
    emit proxies_changed();
  }
  qCDebug(lc_core).noquote() << "got proxies: " + *text.value;
  report_unsupported_nodes();
  return QString();
}

void CoreService::report_unsupported_nodes() {
  const auto counts = proxies_.unsupported_types();
  int total = 0;
  QStringList parts;
  for (const auto& [type, count] : counts) {
    total += count;
    parts << type + QStringLiteral(" ×") + QString::number(count);
  }
  const QString summary = parts.join(QStringLiteral(", "));
  // Once per profile: a refresh of the same profile with the same nodes stays quiet.
  const QString key = active_profile_ + u'\n' + summary;
  if (key == unsupported_reported_) return;
  unsupported_reported_ = key;
  if (total == 0) return;
  emit toast_requested(lookup_with_params(QStringLiteral("nodes not supported yet"),
                                          {{QStringLiteral("count"), QString::number(total)},
                                           {QStringLiteral("types"), summary}}));
}

QCoro::Task<void> CoreService::repair_ports() {
  QPointer<CoreService> self(this);
  const std::pair<const char*, qint64> repairs[] = {
      {"port", http_port_}, {"mixed-port", mixed_port_}, {"socks-port", socks_port_}};
  for (const auto& [name, stored] : repairs) {
    if (!self || !general_) co_return;
    const GeneralConfig& g = *general_;
    const std::optional<qint64> current = std::string_view(name) == "port"         ? g.port
                                          : std::string_view(name) == "mixed-port" ? g.mixed_port
                                                                                   : g.socks_port;
    // Named arguments: GCC 12 mishandles temporaries inside co_await expressions.
    const QString setting = QString::fromLatin1(name);
    const QVariant value = stored;
    if (current == 0) co_await change_setting(setting, value);
  }
}

QCoro::Task<bool> CoreService::close() {
  QPointer<CoreService> self(this);
  qCInfo(lc_core) << "closing daemon";
  // A closed service must not keep calling into the engine once a second
  // sign-in starts another one.
  traffic_timer_.stop();
  provider_timer_.stop();
  // The helper removes its routes before the program or the user goes.
  co_await tun_switch_->turn_off_for_close();
  if (!self) co_return false;
  bool cleared = true;
  if (preferences().get_bool(QStringLiteral("system_proxy"), false)) {
    cleared = co_await clear_system_proxy(false);
    if (!self) co_return cleared;
  }
  if (lock_fd_ >= 0 && locked_) {
    ::flock(lock_fd_, LOCK_UN);
    locked_ = false;
  }
  co_return cleared;
}

QCoro::Task<bool> CoreService::close_for_exit() {
  if (closed_for_exit_) co_return true;
  // The window's exit path and a signal's may meet: the later one takes the
  // earlier one's result instead of clearing a second time.
  if (closing_for_exit_) co_return co_await qCoro(this, &CoreService::exit_close_finished);
  QPointer<CoreService> self(this);
  closing_for_exit_ = true;
  preferences().set(proxy_was_on_key(), system_proxy_on_);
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
  RuleProviderStore store(home_dir_);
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
  co_await ProxyProviderStore(home_dir_).fetch(*providers);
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
  if (QFileInfo(path).fileName() != active_profile_) {
    provider_timer_.stop();
    co_return;
  }
  QString error;
  const auto providers = co_await proxy_providers_of(read_text(path, &error));
  if (!self || !providers) co_return;
  const int changed = co_await ProxyProviderStore(home_dir_).fetch(*providers);
  if (!self || changed == 0) co_return;
  // The engine reads the new copies when it loads the profile again; the choices in groups stay.
  const auto result = co_await activate(path);
  if (!self) co_return;
  if (!result) qCWarning(lc_core).noquote() << "proxy providers refreshed, reload failed:" << result.error;
  refresh();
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
  if (!preferences().get_bool(QStringLiteral("allow-lan"), false)) {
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
  if (active_profile_ != name) {
    active_profile_ = name;
    emit active_profile_changed(name);
  }
  preferences().set(QStringLiteral("yaml"), name);
  if (response.status == 204) {
    co_await schedule_provider_refresh(path);
    if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
    // A profile whose ports are 0 closes the listeners the system proxy points
    // at: every new profile gets the stored ports back, not only the first.
    if (refresh_general().isEmpty()) co_await repair_ports();
    if (!self) co_return CoreResult<bool>::fail(QStringLiteral("core service closed"));
  }
  co_return CoreResult<bool>{response.status == 204, {}};
}

QCoro::Task<CoreResult<bool>> CoreService::apply_profile(QString path) {
  QPointer<CoreService> self(this);
  if (!QFileInfo::exists(path)) {
    refresh();
    co_return CoreResult<bool>{false, {}};
  }
  auto prepared = co_await prepare_profile(path);
  if (!self) co_return prepared;
  CoreResult<bool> result = prepared;
  if (prepared && *prepared.value) result = co_await activate(path);
  if (self) refresh();
  co_return result;
}

QCoro::Task<bool> CoreService::apply_default_profile() {
  if (!home_dir_set_) {
    qCCritical(lc_core).noquote() << "change yaml error" << "home directory not set";
    co_return false;
  }
  const QString path = home_dir_.absoluteFilePath(config_file);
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
  preferences().set(SubscriptionSchedule::server_interval_key(), QString::number(whole));
  if (auto usage = SubscriptionUsage::parse(result.userinfo); usage && usage != usage_) {
    usage_ = usage;
    emit subscription_usage_changed();
  }
}

QCoro::Task<void> CoreService::store_profile_url(std::optional<QString> url) {
  const QString key = QStringLiteral("profile_velk");
  const QVariant value = address_for_display(url.value_or(QString()));
  co_await preferences().set(key, value);
}

QCoro::Task<CoreResult<bool>> CoreService::fetch_and_apply(std::optional<QString> url_text) {
  QPointer<CoreService> self(this);
  const QString target = home_dir_.absoluteFilePath(profile_file);
  // The download goes to a file of its own and replaces the profile only once the
  // core accepts it, so a broken or bogus download never costs the last good one.
  const QString part = target + QStringLiteral(".part");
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
    if (!sink.open(QIODevice::WriteOnly | QIODevice::Truncate) || !sink.setPermissions(kOwnerOnlyFile)) {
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
      refresh();
      if (!activated) co_return activated;
      if (*activated.value) {
        downloaded_ = true;
        take_download_headers(fetched);
        // An update the user asked for ends a back-off too.
        schedule_->record(true);
        const QDateTime now = options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
        preferences().set(subscription_updated_key(), now.toUTC().toString(Qt::ISODate));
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

QCoro::Task<bool> CoreService::change_setting(QString name, QVariant value) {
  QJsonObject change;
  change.insert(name, QJsonValue::fromVariant(value));
  const auto status = bridge_->change_config_field(QString::fromUtf8(QJsonDocument(change).toJson(QJsonDocument::Compact)));
  // Re-read either way, so the screens show what the core really uses.
  if (QString error = refresh_general(); !error.isEmpty()) qCWarning(lc_core).noquote() << "refresh general error" << error;
  if (!status) {
    qCWarning(lc_core).noquote() << "change setting error" << status.error;
    co_return false;
  }
  // The engine refuses e.g. a port that is already taken; its own log names the port.
  if (*status.value != 0) qCWarning(lc_core).noquote() << "change setting refused:" << name;
  co_return *status.value == 0;
}

QStringList CoreService::selector_groups() const {
  return proxies_.selector_groups(general_ ? general_->mode : std::nullopt);
}

QCoro::Task<void> CoreService::update_selected_node() {
  if (proxies_.empty()) co_return;
  QString error;
  const auto node = proxies_.selected_node(general_ ? general_->mode : std::nullopt, &error);
  if (!node) {
    qCWarning(lc_core).noquote() << "update selected node error" << error;
    co_return;
  }
  set_selected_node(*node);
}

QCoro::Task<bool> CoreService::select_node(QString group, QString node) {
  const auto status = bridge_->change_proxy(group, node);
  const qint64 code = status ? *status.value : -1;
  qCDebug(lc_core).noquote() << QStringLiteral("change proxy ret: %1, selector name: %2, proxyName: %3")
                                    .arg(code)
                                    .arg(group, node);
  if (!status) qCWarning(lc_core).noquote() << "change proxy error" << status.error;
  if (code != 0) co_return false;
  remember_node(group, node);
  refresh();
  co_return true;
}

void CoreService::remember_node(const QString& group, const QString& node) {
  QJsonObject chosen = QJsonDocument::fromJson(preferences().get_text(nodes_key(), QString()).toUtf8()).object();
  chosen.insert(group, node);
  preferences().set(nodes_key(), QString::fromUtf8(QJsonDocument(chosen).toJson(QJsonDocument::Compact)));
}

QCoro::Task<bool> CoreService::change_port(QString setting, qint64 port) {
  QPointer<CoreService> self(this);
  qint64* field = setting == u"port" ? &http_port_ : setting == u"socks-port" ? &socks_port_ : &mixed_port_;
  const QString key = setting == u"port" ? QStringLiteral("http-port") : setting;
  const QVariant value = port;
  const bool changed = co_await change_setting(setting, value);
  if (!self || !changed) co_return false;
  *field = port;
  preferences().set(key, QString::number(port));
  if (system_proxy_on_) co_await set_system_proxy();
  co_return true;
}

void CoreService::set_latency_test(const QString& url, std::chrono::milliseconds timeout) {
  bridge_->set_test_url(url);
  bridge_->set_test_timeout(timeout);
  preferences().set(latency_url_key(), url);
  preferences().set(latency_timeout_key(), QString::number(timeout.count()));
}

QString CoreService::current_group() const {
  const QStringList groups = selector_groups();
  return groups.isEmpty() ? QString() : groups.back();
}

QCoro::Task<bool> CoreService::set_mode(QString mode) {
  QPointer<CoreService> self(this);
  const QString key = QStringLiteral("mode");
  const QVariant value = mode;
  const bool changed = co_await change_setting(key, value);
  if (!self) co_return changed;
  if (changed) preferences().set(mode_key(), mode);
  update_selected_node();
  co_return changed;
}

QCoro::Task<void> CoreService::restore_choices() {
  const std::optional<QString> mode = preferences().get_text(mode_key());
  static const QStringList modes{QStringLiteral("rule"), QStringLiteral("global"), QStringLiteral("direct")};
  if (mode && modes.contains(*mode) && general_ && general_->mode != *mode) {
    const QString key = QStringLiteral("mode");
    const QVariant value = *mode;
    co_await change_setting(key, value);
  }
  const QJsonObject chosen = QJsonDocument::fromJson(preferences().get_text(nodes_key(), QString()).toUtf8()).object();
  if (chosen.isEmpty()) co_return;
  bool changed = false;
  for (const QString& group : proxies_.names()) {
    const QJsonObject entry = proxies_.entry(group);
    if (entry.value(QLatin1String("type")).toString() != QLatin1String("Selector") || !chosen.contains(group)) continue;
    const QStringList all = entry.value(QLatin1String("all")).toVariant().toStringList();
    if (all.isEmpty()) continue;
    QString node = chosen.value(group).toString();
    if (!all.contains(node)) node = all.front();
    if (entry.value(QLatin1String("now")).toString() == node) continue;
    const auto status = bridge_->change_proxy(group, node);
    if (!status || *status.value != 0) {
      qCWarning(lc_core).noquote() << "restore node refused:" << group;
      continue;
    }
    changed = true;
  }
  if (changed) {
    if (QString error = refresh_proxies(); !error.isEmpty()) qCWarning(lc_core).noquote() << "refresh proxies error" << error;
  }
}

QCoro::Task<void> CoreService::set_global_mode(bool global) {
  const QString mode = global ? QStringLiteral("global") : QStringLiteral("rule");
  co_await set_mode(mode);
}

QCoro::Task<void> CoreService::test_group_delays(QStringList names) {
  QPointer<CoreService> self(this);
  std::vector<QCoro::Task<void>> measurements;
  measurements.reserve(static_cast<std::size_t>(names.size()));
  for (const QString& name : names) {
    measurements.push_back([](QPointer<CoreService> service, CoreBridge* bridge, QString node) -> QCoro::Task<void> {
      const int delay = co_await bridge->test_delay(node);
      if (!service) co_return;
      service->delays_.insert(node, delay);
      emit service->delays_changed();
    }(self, bridge_, name));
  }
  for (auto& measurement : measurements) co_await std::move(measurement);
}

// ---- system proxy ----

QCoro::Task<void> CoreService::record_system_proxy(bool on) {
  if (system_proxy_on_ != on) {
    system_proxy_on_ = on;
    emit system_proxy_on_changed(on);
  }
  const QString key = QStringLiteral("system_proxy");
  const QVariant value = on;
  co_await preferences().set(key, value);
}

QCoro::Task<void> CoreService::set_system_proxy() {
  QPointer<CoreService> self(this);
  if (!general_) co_return;
  const GeneralConfig general = *general_;
  qCDebug(lc_core).noquote() << "entity: " + general.to_text();
  const qint64 mixed = general.mixed_port.value_or(0);
  if (mixed == 0) {
    // Nothing would point at the core; saying "on" would be a lie.
    emit toast_requested(QStringLiteral("Error: the core has no mixed port"));
    co_return;
  }
  const std::shared_ptr<SystemProxy> proxy = system_proxy_;
  auto http = proxy->set_proxy(SystemProxy::Kind::http, static_cast<int>(mixed));
  auto https = proxy->set_proxy(SystemProxy::Kind::https, static_cast<int>(mixed));
  QString error = co_await std::move(http);
  const QString https_error = co_await std::move(https);
  if (error.isEmpty()) error = https_error;
  if (!self) co_return;
  if (error.isEmpty()) {
    qCDebug(lc_core).noquote() << "set http ok, port: " + QString::number(mixed);
    const qint64 socks = general.socks_port.value_or(0);
    if (CoreBridge::host_os() != CoreBridge::HostOs::windows && socks != 0) {
      qDebug() << "set socks";
      error = co_await proxy->set_proxy(SystemProxy::Kind::socks, static_cast<int>(socks));
      if (!self) co_return;
    }
  }
  if (!error.isEmpty()) {
    // Half-applied settings would send part of the traffic to the core: undo them.
    co_await proxy->clean_proxy();
    if (!self) co_return;
    qCCritical(lc_core).noquote() << "set system proxy error" << error;
    emit toast_requested(QStringLiteral("Error: ") + error);
    co_return;
  }
  co_await record_system_proxy(true);
}

QCoro::Task<bool> CoreService::clear_system_proxy(bool record) {
  QPointer<CoreService> self(this);
  const std::shared_ptr<SystemProxy> proxy = system_proxy_;
  if (QString error = co_await proxy->clean_proxy(); !error.isEmpty()) {
    // Still pointed at the core, maybe: the state stays as it was.
    if (self) qCCritical(lc_core).noquote() << "clear system proxy error" << error;
    co_return false;
  }
  if (!self || !record) co_return true;
  co_await record_system_proxy(false);
  co_return true;
}

// ---- fields ----

void CoreService::set_selected_node(const QString& node) {
  if (selected_node_ == node) return;
  selected_node_ = node;
  emit selected_node_changed(node);
}

QVariantMap CoreService::delays_variant() const {
  QVariantMap out;
  for (auto it = delays_.begin(); it != delays_.end(); ++it) out.insert(it.key(), it.value());
  return out;
}

QVariant CoreService::general_variant() const { return general_ ? QVariant::fromValue(*general_) : QVariant(); }

}  // namespace tavro
