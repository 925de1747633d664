// How a production core service finds its surroundings: the fixed settings,
// the account's subscription and the desktop notifications.
#include "core/core_service.hpp"

#include "base/fixed_settings.hpp"
#include "base/service_registry.hpp"
#include "panel/account_service.hpp"
#include "shell/notification_service.hpp"

namespace tavro {

CoreService::Options CoreService::default_options() {
  Options options;
  if (const auto* settings = ServiceRegistry::instance().find<FixedSettings>()) {
    if (settings->controller_port() != 0) options.controller_port = settings->controller_port();
    if (!settings->latency_test_url().isEmpty()) options.latency_test_url = settings->latency_test_url();
    if (!settings->user_agent().isEmpty()) options.download.user_agent = settings->user_agent();
  }
  options.subscription_source = []() -> std::optional<QString> {
    const auto* account = ServiceRegistry::instance().find<AccountService>();
    if (!account || !account->subscription()) return std::nullopt;
    return account->subscription()->subscribe_url;
  };
  options.notify = [](const QString& text) {
    if (auto* notifications = ServiceRegistry::instance().find<NotificationService>()) notifications->notify(text);
  };
  return options;
}

}  // namespace tavro
