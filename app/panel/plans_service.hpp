#pragma once

#include "panel/panel_client.hpp"
#include "panel/plan_record.hpp"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <memory>

namespace tavro {

class PanelConnection;
class ServiceRegistry;

// The plans the panel offers, in the panel's order, for the store.
class PlansService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<tavro::PlanRecord> plans READ plans NOTIFY plans_changed)

 public:
  // The AccountService is looked up in `registry` when a load runs.
  explicit PlansService(PanelConnection& connection, ServiceRegistry& registry,
                        QObject* parent = nullptr);
  ~PlansService() override;
  PlansService(const PlansService&) = delete;
  PlansService& operator=(const PlansService&) = delete;

  static QCoro::Task<std::unique_ptr<PlansService>> create(PanelConnection& connection,
                                                           ServiceRegistry& registry);

  const QList<PlanRecord>& plans() const { return plans_; }

  // Schedules a load after a zero delay and returns at once.
  QCoro::Task<> initialise();
  // A successful fetch replaces the held plans; a failed one leaves them.
  QCoro::Task<> load_plans();

 signals:
  // Once per plan added, and once when a load empties the list first.
  void plans_changed();

 private:
  ServiceRegistry& registry_;
  PanelClient client_;
  QList<PlanRecord> plans_;
};

}  // namespace tavro
