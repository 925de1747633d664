#include "panel/plans_service.hpp"

#include "base/service_registry.hpp"
#include "panel/account_service.hpp"

#include <QPointer>
#include <QTimer>

namespace tavro {

PlansService::PlansService(PanelConnection& connection, ServiceRegistry& registry, QObject* parent)
    : QObject(parent), registry_(registry), client_(connection) {}

PlansService::~PlansService() = default;

QCoro::Task<std::unique_ptr<PlansService>> PlansService::create(PanelConnection& connection,
                                                                ServiceRegistry& registry) {
  auto service = std::make_unique<PlansService>(connection, registry);
  co_await service->initialise();
  co_return service;
}

QCoro::Task<> PlansService::initialise() {
  QTimer::singleShot(0, this, [this] { load_plans(); });
  co_return;
}

QCoro::Task<> PlansService::load_plans() {
  AccountService* account = registry_.find<AccountService>();
  const std::optional<QString> token = account != nullptr ? account->current_token() : std::nullopt;
  if (!token) {
    co_return;
  }
  const QPointer<PlansService> self(this);
  std::optional<QList<PlanRecord>> fetched = co_await client_.fetch_plans(*token);
  // An empty answer is no reason to empty the store.
  if (!fetched || fetched->isEmpty() || !self) {
    co_return;
  }
  // A later load replaces what an earlier one brought instead of showing
  // every plan twice.
  if (!plans_.isEmpty()) {
    plans_.clear();
    emit plans_changed();
  }
  for (PlanRecord& plan : *fetched) {
    plans_.append(std::move(plan));
    emit plans_changed();
  }
}

}  // namespace tavro
