#include "core/prepare_core.hpp"

#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "core/core_shell_hooks.hpp"

namespace tavro {

QCoro::Task<std::optional<QString>> prepare_core(ServiceRegistry& registry) {
  if (CoreService* core = registry.find<CoreService>()) {
    // Already made (at start or by an earlier completion): wait for it, never a second start.
    const QString error = co_await core->initialised();
    co_return error.isEmpty() ? std::nullopt : std::optional<QString>(error);
  }
  QString error;
  auto service = co_await CoreService::create_with_fallback(CoreService::default_options(), &error);
  if (!service) co_return error.isEmpty() ? lookup(QStringLiteral("代理核心无法启动")) : error;
  connect_core_to_window(*service);
  registry.add(std::move(service));
  co_return std::nullopt;
}

}  // namespace tavro
