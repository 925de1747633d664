#pragma once

#include "platform/notification_backend.hpp"

#include <QDBusConnection>

namespace tavro {

// Notifications through the freedesktop org.freedesktop.Notifications service.
class DbusNotificationBackend : public NotificationBackend {
 public:
  explicit DbusNotificationBackend(QDBusConnection bus = QDBusConnection::sessionBus());

  QCoro::Task<bool> initialise(const QString& default_action) override;
  QCoro::Task<bool> show(int id, const QString& title, const QString& body) override;

 private:
  QDBusConnection bus_;
  QString default_action_;
};

}  // namespace tavro
