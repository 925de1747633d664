#include "platform/linux/dbus_notification_backend.hpp"
#include "shell/notification_service.hpp"
#include "tests/support/fake_notification_backend.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using tavro::NotificationService;

// Stands in for the desktop's notification server on the test's session bus.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Received {
    QString app_name;
    uint replaces_id;
    QString summary;
    QString body;
    QStringList actions;
  };
  QList<Received> received;

 public slots:
  uint Notify(const QString& app_name, uint replaces_id, const QString& /*app_icon*/, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& /*hints*/, int /*timeout*/) {
    received.append({app_name, replaces_id, summary, body, actions});
    return static_cast<uint>(received.size());
  }
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
};

TEST(NotificationServiceTest, IdsGrowFromZeroAndTitleIsFixed) {
  auto fake = std::make_unique<tavro::FakeNotificationBackend>();
  auto* backend = fake.get();
  auto service = QCoro::waitFor(NotificationService::create(std::move(fake)));
  ASSERT_TRUE(service);
  EXPECT_EQ(backend->default_action, QStringLiteral("act"));
  EXPECT_EQ(service->next_id(), 0);
  QCoro::waitFor(service->notify(QStringLiteral("TavroPro正在运行")));
  QCoro::waitFor(service->notify(QStringLiteral("again")));
  ASSERT_EQ(backend->shown.size(), 2);
  EXPECT_EQ(backend->shown[0].id, 0);
  EXPECT_EQ(backend->shown[1].id, 1);
  EXPECT_EQ(backend->shown[0].title, QStringLiteral("Velk"));
  EXPECT_EQ(backend->shown[0].body, QStringLiteral("TavroPro正在运行"));
  EXPECT_EQ(service->next_id(), 2);
}

TEST(NotificationServiceTest, ReachesTheFreedesktopServerOnTheSessionBus) {
  QDBusConnection server_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifier"));
  ASSERT_TRUE(server_bus.isConnected()) << "needs a D-Bus session bus (scripts/test runs one)";
  FakeNotificationServer server;
  ASSERT_TRUE(server_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                        QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(server_bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
      << "another notification server owns the name on this bus";

  auto service = QCoro::waitFor(NotificationService::create(std::make_unique<tavro::DbusNotificationBackend>()));
  ASSERT_TRUE(service);
  QCoro::waitFor(service->notify(QStringLiteral("clash is now running.")));
  QCoro::waitFor(service->notify(QStringLiteral("second")));

  ASSERT_EQ(server.received.size(), 2);
  EXPECT_EQ(server.received[0].summary, QStringLiteral("Velk"));
  EXPECT_EQ(server.received[0].body, QStringLiteral("clash is now running."));
  EXPECT_EQ(server.received[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("act")}));
  EXPECT_EQ(server.received[1].replaces_id, 0u) << "a later notification never replaces an earlier one";

  server_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifier"));
}

}  // namespace

#include "notification_service_test.moc"
