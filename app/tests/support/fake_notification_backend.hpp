#pragma once

#include "platform/notification_backend.hpp"

#include <QList>

namespace tavro {

// Records what it is asked to show; for tests.
class FakeNotificationBackend : public NotificationBackend {
 public:
  struct Shown {
    int id;
    QString title;
    QString body;
  };

  QCoro::Task<bool> initialise(const QString& default_action) override;
  QCoro::Task<bool> show(int id, const QString& title, const QString& body) override;

  QString default_action;
  QList<Shown> shown;
  bool reachable = true;
};

}  // namespace tavro
