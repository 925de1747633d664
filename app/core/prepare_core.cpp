#include "core/prepare_core.hpp"

#include "core/core_service.hpp"
#include "shell/service_registry.hpp"

namespace tavro {

QCoro::Task<std::optional<QString>> prepare_core(ServiceRegistry& registry) {
  if (CoreService* core = registry.find<CoreService>()) {
    const QString error = co_await core->start();
    co_return error.isEmpty() ? std::nullopt : std::optional<QString>(error);
  }
  QString error;
  auto service = co_await CoreService::create_with_fallback(CoreService::default_options(), &error);
  if (!service) co_return error.isEmpty() ? QStringLiteral("the proxy core could not start") : error;
  registry.add(std::move(service));
  co_return std::nullopt;
}

}  // namespace tavro
