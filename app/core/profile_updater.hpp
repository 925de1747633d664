#pragma once

#include "base/repeating_call.hpp"
#include "core/core_result.hpp"
#include "core/http_download.hpp"
#include "core/profile_preparer.hpp"
#include "core/subscription_schedule.hpp"
#include "core/subscription_usage.hpp"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavro {

class ControllerClient;
class CoreBridge;
class CoreHome;
class CoreState;
class PreferencesStore;

// Puts profiles in force: prepares a file, has the engine load it through the
// controller, and downloads the subscription's profile, on request and on its
// schedule, replacing the last good one only once the engine accepts the new.
// Keeps the proxy providers of the profile in force fresh.
class ProfileUpdater : public QObject {
  Q_OBJECT

public:
  // The subscription address as the account knows it: none without a record or
  // without an address in it.
  using SubscriptionSource = std::function<std::optional<QString>()>;

  struct Environment {
    CoreBridge& bridge;
    ControllerClient& controller;
    const CoreHome& home;
    CoreState& state;
    PreferencesStore& preferences;
    // The subscription address remembered for this sign-in.
    std::optional<QString>& subscription_url_cache;
  };
  struct Options {
    SubscriptionSource subscription_source;  // null: no subscription
    HttpDownload::Options download;
    Scheduler* clock = nullptr;  // wall time and the tick; null: the system's
    std::chrono::milliseconds schedule_tick{std::chrono::minutes(1)};
  };

  ProfileUpdater(Environment environment, Options options, QObject* parent = nullptr);

  QCoro::Task<CoreResult<bool>> apply_profile(QString path);
  QCoro::Task<bool> apply_default_profile();
  // One download at a time: a call while one is under way waits for its answer.
  QCoro::Task<CoreResult<bool>> load_subscription_profile();
  QCoro::Task<QString> convert_rule_sets(QString profile) { return preparer_.convert_rule_sets(std::move(profile)); }
  void stop_provider_refresh() { provider_refresh_.stop(); }

  SubscriptionSchedule& schedule() { return *schedule_; }
  // Whether the last load put a new download in force.
  bool downloaded() const { return downloaded_; }
  const std::optional<SubscriptionUsage>& usage() const { return usage_; }

signals:
  void toast_requested(const QString& text);
  void busy_changed(bool busy);
  void subscription_usage_changed();
  void subscription_load_finished(bool ok, const QString& error);

private:
  // `proxy_providers`: the profile's, as read when it was prepared.
  QCoro::Task<CoreResult<bool>> activate(QString path, std::optional<nlohmann::ordered_json> proxy_providers);
  std::optional<QString> subscription_url();
  QCoro::Task<CoreResult<bool>> fetch_and_apply(std::optional<QString> url);
  // True when a new profile was downloaded and put in force.
  QCoro::Task<bool> update_subscription();
  void take_download_headers(const HttpDownload::Result& result);
  // Keeps the providers of the profile in force fresh at their shortest interval.
  void schedule_provider_refresh(const QString& path, const std::optional<nlohmann::ordered_json>& providers);
  QCoro::Task<void> refresh_proxy_providers();
  void refresh_logged();
  Scheduler& clock() const;

  Environment env_;
  Options options_;
  ProfilePreparer preparer_;
  std::unique_ptr<SubscriptionSchedule> schedule_;
  std::optional<SubscriptionUsage> usage_;
  RepeatingCall provider_refresh_;
  QString provider_profile_;  // the profile whose providers provider_refresh_ reloads
  bool loading_subscription_ = false;
  bool downloaded_ = false;
};

}  // namespace tavro
