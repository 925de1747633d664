#pragma once

#include "platform/notification_backend.hpp"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tavro {

// Shows short desktop notifications titled "Velk". Every notification gets a
// new id, so a later one never replaces an earlier one.
class NotificationService : public QObject {
  Q_OBJECT

 public:
  explicit NotificationService(std::unique_ptr<NotificationBackend> backend, QObject* parent = nullptr);
  ~NotificationService() override;
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Builds the service and waits until the facility is ready.
  static QCoro::Task<std::unique_ptr<NotificationService>> create(std::unique_ptr<NotificationBackend> backend);
  // The platform's own facility.
  static std::unique_ptr<NotificationBackend> system_backend();

  QCoro::Task<void> notify(const QString& body);
  int next_id() const { return next_id_; }

 private:
  std::unique_ptr<NotificationBackend> backend_;
  int next_id_ = 0;
};

}  // namespace tavro
