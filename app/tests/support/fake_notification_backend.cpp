#include "tests/support/fake_notification_backend.hpp"

namespace tavro {

QCoro::Task<bool> FakeNotificationBackend::initialise(const QString& action) {
  default_action = action;
  co_return reachable;
}

QCoro::Task<bool> FakeNotificationBackend::show(int id, const QString& title, const QString& body) {
  if (!reachable) co_return false;
  shown.append({id, title, body});
  co_return true;
}

}  // namespace tavro
