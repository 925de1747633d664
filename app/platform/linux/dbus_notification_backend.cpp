#include "platform/linux/dbus_notification_backend.hpp"

#include "base/log_categories.hpp"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace tavro {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A notification server that hangs must not hold the caller for long.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

DbusNotificationBackend::DbusNotificationBackend(QDBusConnection bus) : bus_(std::move(bus)) {}

QCoro::Task<bool> DbusNotificationBackend::initialise(const QString& default_action) {
  default_action_ = default_action;
  // The server itself may start later (D-Bus activation); only the bus must be there.
  if (!bus_.isConnected()) {
    qCWarning(lc_shell).noquote() << "notifications: no session bus:" << bus_.lastError().message();
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> DbusNotificationBackend::show(int id, const QString& title, const QString& body) {
  Q_UNUSED(id)  // the server hands out its own ids; replaces_id 0 keeps each notification apart
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  call << QStringLiteral("Tavro Pro") << uint(0) << QStringLiteral("tavro-pro") << title << body
       << QStringList{QStringLiteral("default"), default_action_} << QVariantMap() << int(-1);
  QDBusPendingCall pending = bus_.asyncCall(call, kCallTimeoutMs);
  co_await pending;
  QDBusPendingReply<uint> reply = pending;
  if (reply.isError()) {
    qCWarning(lc_shell).noquote() << "notification not shown:" << reply.error().message();
    co_return false;
  }
  co_return true;
}

}  // namespace tavro
