#include "core/profile_updater.hpp"

#include "core/controller_client.hpp"
#include "core/core_home.hpp"
#include "core/core_log.hpp"
#include "core/core_state.hpp"
#include "core/preference_write.hpp"
#include "core/proxy_provider_store.hpp"
#include "base/log_scrubber.hpp"
#include "base/preference_keys.hpp"
#include "base/preferences_store.hpp"
#include "base/qt_scheduler.hpp"

#include <QCoroSignal>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <filesystem>

namespace tavro {
namespace {

const QString closed_error = QStringLiteral("core service closed");

// Where the profile in force came from, as the settings show it: secrets masked.
QCoro::Task<void> store_address(PreferencesStore& preferences, std::optional<QString> url) {
  // Named: GCC 12 mishandles temporaries inside co_await expressions.
  const QString key = preference_keys::subscription_address();
  const QVariant value = address_for_display(url.value_or(QString()));
  co_await write_preference(preferences, key, value);
}

}  // namespace

ProfileUpdater::ProfileUpdater(Environment environment, Options options, QObject* parent)
    : QObject(parent),
      env_(environment),
      options_(std::move(options)),
      preparer_(env_.bridge, env_.home, env_.preferences),
      provider_refresh_(clock(), [this] { refresh_proxy_providers(); }) {
  connect(&preparer_, &ProfilePreparer::busy_changed, this, &ProfileUpdater::busy_changed);
  schedule_ = std::make_unique<SubscriptionSchedule>(
      env_.preferences, [this] { return update_subscription(); }, options_.clock, options_.schedule_tick);
}

Scheduler& ProfileUpdater::clock() const { return options_.clock ? *options_.clock : system_scheduler(); }

void ProfileUpdater::refresh_logged() {
  if (const QString error = env_.state.refresh(env_.home); !error.isEmpty()) {
    qCWarning(lc_core).noquote() << "refresh error" << error;
  }
}

void ProfileUpdater::schedule_provider_refresh(const QString& path,
                                               const std::optional<nlohmann::ordered_json>& providers) {
  const auto interval = providers ? ProxyProviderStore::refresh_interval(*providers) : std::nullopt;
  if (!interval) {
    provider_refresh_.stop();
    return;
  }
  provider_profile_ = path;
  provider_refresh_.start(*interval);
}

QCoro::Task<void> ProfileUpdater::refresh_proxy_providers() {
  QPointer<ProfileUpdater> self(this);
  const QString path = provider_profile_;
  // Only the profile in use is worth reloading for.
  if (QFileInfo(path).fileName() != env_.state.active_profile()) {
    provider_refresh_.stop();
    co_return;
  }
  const auto providers = co_await ProfilePreparer::proxy_providers_of(path);
  if (!self || !providers) co_return;
  const int changed = co_await ProxyProviderStore(env_.home.dir()).fetch(*providers);
  if (!self || changed == 0) co_return;
  // The engine reads the new copies when it loads the profile again; the choices in groups stay.
  const auto result = co_await activate(path, providers);
  if (!self) co_return;
  if (!result) qCWarning(lc_core).noquote() << "proxy providers refreshed, reload failed:" << result.error;
  refresh_logged();
}

QCoro::Task<CoreResult<bool>> ProfileUpdater::activate(QString path,
                                                       std::optional<nlohmann::ordered_json> proxy_providers) {
  QPointer<ProfileUpdater> self(this);
  const auto response = co_await env_.controller.put_configs(path);
  if (!self) co_return CoreResult<bool>::fail(closed_error);
  if (!response.ok) co_return CoreResult<bool>::fail(response.error);
  qCInfo(lc_core).noquote() << "config changed ret: " + QString::number(response.status);
  const QString name = QFileInfo(path).fileName();
  env_.state.set_active_profile(name);
  write_preference(env_.preferences, preference_keys::active_profile(), name);
  if (response.status == 204) {
    schedule_provider_refresh(path, proxy_providers);
    // A profile whose ports are 0 closes the listeners the system proxy points
    // at: every new profile gets the stored ports back, not only the first.
    if (env_.state.refresh_general().isEmpty()) env_.state.repair_ports();
  }
  co_return CoreResult<bool>{response.status == 204, {}};
}

QCoro::Task<CoreResult<bool>> ProfileUpdater::apply_profile(QString path) {
  QPointer<ProfileUpdater> self(this);
  if (!QFileInfo::exists(path)) {
    refresh_logged();
    co_return CoreResult<bool>{false, {}};
  }
  auto prepared = co_await preparer_.prepare(path);
  if (!self) co_return prepared.accepted;
  CoreResult<bool> result = prepared.accepted;
  if (result && *result.value) result = co_await activate(path, std::move(prepared.proxy_providers));
  if (self) refresh_logged();
  co_return result;
}

QCoro::Task<bool> ProfileUpdater::apply_default_profile() {
  if (!env_.home.is_set()) {
    qCCritical(lc_core).noquote() << "change yaml error" << "home directory not set";
    co_return false;
  }
  const QString path = env_.home.config_path();
  const auto result = co_await apply_profile(path);
  if (!result) {
    qCCritical(lc_core).noquote() << "change yaml error" << result.error;
    co_return false;
  }
  co_return *result.value;
}

std::optional<QString> ProfileUpdater::subscription_url() {
  auto& cache = env_.subscription_url_cache;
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

QCoro::Task<CoreResult<bool>> ProfileUpdater::load_subscription_profile() {
  QPointer<ProfileUpdater> self(this);
  if (loading_subscription_) {
    const auto [ok, error] = co_await qCoro(this, &ProfileUpdater::subscription_load_finished);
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
      if (QString error = env_.state.refresh_proxies(); !error.isEmpty()) result = CoreResult<bool>::fail(error);
    }
  }
  loading_subscription_ = false;
  emit subscription_load_finished(result.value.value_or(false), result.error);
  co_return result;
}

QCoro::Task<bool> ProfileUpdater::update_subscription() {
  QPointer<ProfileUpdater> self(this);
  co_await load_subscription_profile();
  co_return self && downloaded_;
}

void ProfileUpdater::take_download_headers(const HttpDownload::Result& result) {
  // The server's hours win over the user's choice; "0" stands for none named.
  bool ok = false;
  const double hours = result.update_interval.trimmed().toDouble(&ok);
  const qint64 whole = ok && hours >= 1 && hours <= 24 * 365 ? static_cast<qint64>(hours) : 0;
  write_preference(env_.preferences, preference_keys::subscription_server_update_hours(), QString::number(whole));
  if (auto usage = SubscriptionUsage::parse(result.userinfo); usage && usage != usage_) {
    usage_ = usage;
    emit subscription_usage_changed();
  }
}

QCoro::Task<CoreResult<bool>> ProfileUpdater::fetch_and_apply(std::optional<QString> url_text) {
  QPointer<ProfileUpdater> self(this);
  const QString target = env_.home.profile_path();
  // The download goes to a file of its own and replaces the profile only once the
  // core accepts it, so a broken or bogus download never costs the last good one.
  const QString part = env_.home.part_path();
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
      if (!self) co_return CoreResult<bool>::fail(closed_error);
      if (!fetched.ok) error = fetched.error;
      downloaded = fetched.ok;
    }
    if (!downloaded) {
      QFile::remove(part);
      emit toast_requested(QStringLiteral("Error: ") + error);
    }
  }
  if (downloaded) {
    auto prepared = co_await preparer_.prepare(part);
    if (!self) co_return CoreResult<bool>::fail(closed_error);
    if (!prepared.accepted) {
      QFile::remove(part);
      co_return prepared.accepted;
    }
    if (*prepared.accepted.value) {
      std::error_code ec;
      std::filesystem::rename(QFile::encodeName(part).toStdString(), QFile::encodeName(target).toStdString(), ec);
      if (ec) {
        QFile::remove(part);
        co_return CoreResult<bool>::fail(QStringLiteral("cannot replace %1: %2").arg(target, QString::fromStdString(ec.message())));
      }
      auto activated = co_await activate(target, std::move(prepared.proxy_providers));
      if (!self) co_return activated;
      refresh_logged();
      if (!activated) co_return activated;
      if (*activated.value) {
        downloaded_ = true;
        take_download_headers(fetched);
        // An update the user asked for ends a back-off too.
        schedule_->record(true);
        const QDateTime now = clock().now();
        write_preference(env_.preferences, preference_keys::subscription_updated_at(), now.toUTC().toString(Qt::ISODate));
        co_await store_address(env_.preferences, url_text);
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
    co_await store_address(env_.preferences, url_text);
    qCInfo(lc_core) << "change config ok.";
  }
  co_return applied;
}

}  // namespace tavro
