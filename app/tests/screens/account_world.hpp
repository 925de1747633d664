#pragma once

#include "dev_panel.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "panel/account_service.hpp"
#include "panel/panel_connection.hpp"
#include "panel/plans_service.hpp"
#include "tests/support/memory_credential_store.hpp"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace tavro::testing_support {

// The real account and plans services against the dev panel's routes on a
// free loopback port, with throw-away preferences and an in-memory keyring.
struct AccountWorld {
  QTemporaryDir dir;
  std::unique_ptr<DevPanel> panel;
  std::unique_ptr<PreferencesStore> preferences;
  std::unique_ptr<PanelConnection> connection;
  std::unique_ptr<ServiceRegistry> own_registry = std::make_unique<ServiceRegistry>();
  ServiceRegistry& registry;
  AccountService* account = nullptr;
  PlansService* plans = nullptr;

  // `reachable` false points discovery at a port where nothing listens.
  // `shared`: register into that registry (the process's, for services that
  // look each other up there) instead of one of the world's own.
  explicit AccountWorld(bool reachable = true, ServiceRegistry* shared = nullptr)
      : registry(shared != nullptr ? *shared : *own_registry) {
    using namespace std::chrono_literals;
    DevPanelOptions options;
    options.data_dir = dir.filePath(QStringLiteral("panel"));
    options.mixed_port = 0;
    panel = std::make_unique<DevPanel>(options);
    QString error;
    panel->start(QHostAddress::LocalHost, 0, &error);
    preferences = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("preferences.ini")),
                                                     std::make_unique<MemoryCredentialStore>());
    QCoro::waitFor(preferences->load());
    PanelLimits limits;
    limits.discovery = {1000ms, {}};
    limits.api = {1000ms, {}};
    limits.fresh = {{}, 1000ms};
    const QString bootstrap =
        reachable ? panel->base_url() : QStringLiteral("http://127.0.0.1:1");
    connection = std::make_unique<PanelConnection>(QStringList{bootstrap}, QString(), limits);
    account = &registry.add(QCoro::waitFor(AccountService::create(*preferences, *connection)));
    plans = &registry.add(QCoro::waitFor(PlansService::create(*connection, registry)));
  }

  ~AccountWorld() {
    registry.remove<PlansService>();
    registry.remove<AccountService>();
  }

  QString demo_email() const { return panel->options().demo_email; }
  QString demo_password() const { return panel->options().demo_password; }
};

}  // namespace tavro::testing_support
