#include "shell/notification_service.hpp"

#include "base/log_categories.hpp"

#if defined(Q_OS_LINUX)
#include "platform/linux/dbus_notification_backend.hpp"
#endif

namespace tavro {

namespace {

#if !defined(Q_OS_LINUX)
// Desktops without a backend of their own yet show nothing.
class SilentNotificationBackend : public NotificationBackend {
 public:
  QCoro::Task<bool> initialise(const QString&) override { co_return true; }
  QCoro::Task<bool> show(int, const QString&, const QString&) override { co_return true; }
};
#endif

}  // namespace

NotificationService::NotificationService(std::unique_ptr<NotificationBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)) {}

NotificationService::~NotificationService() = default;

std::unique_ptr<NotificationBackend> NotificationService::system_backend() {
#if defined(Q_OS_LINUX)
  return std::make_unique<DbusNotificationBackend>();
#else
  return std::make_unique<SilentNotificationBackend>();
#endif
}

QCoro::Task<std::unique_ptr<NotificationService>> NotificationService::create(
    std::unique_ptr<NotificationBackend> backend) {
  auto service = std::make_unique<NotificationService>(std::move(backend));
  // Notifications are a courtesy: a desktop without a reachable facility still starts.
  if (!co_await service->backend_->initialise(QStringLiteral("act"))) {
    qCWarning(lc_shell) << "notifications are unavailable; none will be shown";
  }
  co_return service;
}

QCoro::Task<void> NotificationService::notify(const QString& body) {
  const int id = next_id_++;
  co_await backend_->show(id, QStringLiteral("Velk"), body);
}

}  // namespace tavro
