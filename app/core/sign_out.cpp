#include "core/sign_out.hpp"

#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "core/core_log.hpp"
#include "core/core_service.hpp"
#include "core/preference_write.hpp"
#include "core/subscription_schedule.hpp"
#include "core/tun_switch.hpp"
#include "panel/account_service.hpp"
#include "base/preference_keys.hpp"

#include <QPointer>

namespace tavro {

QCoro::Task<bool> sign_out(ServiceRegistry& registry) {
  AccountService* account = registry.find<AccountService>();
  if (!account) {
    qCCritical(lc_core).noquote() << "logout error" << "no account service";
    co_return true;
  }
  QPointer<AccountService> account_guard(account);
  const std::optional<QString> token = account->current_token();
  account->clear_token();
  CoreService::subscription_url_cache().reset();
  // The panel forgets the session too, where it offers a way to; a refusal or
  // no answer leaves it to expire there, and the sign-out goes on.
  if (token) {
    co_await account->client().logout(*token);
    if (!account_guard) {
      qCCritical(lc_core).noquote() << "logout error" << "account service went away";
      co_return true;
    }
  }

  CoreService* core = registry.find<CoreService>();
  if (!core) {
    qCCritical(lc_core).noquote() << "logout error" << "no core service registered";
    co_return true;
  }
  QPointer<CoreService> core_guard(core);
  // Off first: the default profile's tun section would otherwise start the device again.
  co_await core->tun_switch().turn_off_for_close();
  if (!core_guard) co_return true;
  co_await core->apply_default_profile();
  if (!core_guard || registry.find<CoreService>() != core) {
    qCCritical(lc_core).noquote() << "logout error" << "core service went away";
    co_return true;
  }
  core->set_selected_node(QString());
  core->remove_subscription_files();
  // Whoever signs in next chooses to connect for themselves, and gets their own
  // profile at once, on their own provider's schedule.
  PreferencesStore& preferences = PreferencesStore::instance();
  write_preference(preferences, preference_keys::proxy_was_on(), false);
  write_preference(preferences, TunSwitch::preference_key(), false);
  write_preference(preferences, preference_keys::subscription_updated_at(), QString());
  write_preference(preferences, preference_keys::subscription_server_update_hours(), QStringLiteral("0"));
  core->close();  // started, not waited for: the removal below closes once more

  std::unique_ptr<CoreService> removed = registry.remove<CoreService>();
  const bool was_removed = removed != nullptr;
  if (removed) {
    co_await removed->close();
    // Deleted in a later turn, after the first close has seen its last wait.
    removed.release()->deleteLater();
  }
  qCInfo(lc_core).noquote() << "delete cs rv: " + QString::fromLatin1(was_removed ? "true" : "false");
  if (account_guard) account->clear_user();
  co_return true;
}

}  // namespace tavro
