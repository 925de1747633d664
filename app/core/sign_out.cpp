#include "core/sign_out.hpp"

#include "core/core_log.hpp"
#include "core/core_service.hpp"
#include "panel/account_service.hpp"
#include "shell/service_registry.hpp"

#include <QPointer>

namespace tavro {

QCoro::Task<bool> sign_out(ServiceRegistry& registry) {
  AccountService* account = registry.find<AccountService>();
  if (!account) {
    qCCritical(lc_core).noquote() << "logout error" << "no account service";
    co_return true;
  }
  QPointer<AccountService> account_guard(account);
  account->clear_token();
  CoreService::subscription_url_cache().reset();

  CoreService* core = registry.find<CoreService>();
  if (!core) {
    qCCritical(lc_core).noquote() << "logout error" << "no core service registered";
    co_return true;
  }
  QPointer<CoreService> core_guard(core);
  co_await core->apply_default_profile();
  if (!core_guard || registry.find<CoreService>() != core) {
    qCCritical(lc_core).noquote() << "logout error" << "core service went away";
    co_return true;
  }
  core->set_selected_node(QString());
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
