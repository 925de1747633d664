#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace tavro {

// The desktop's notification facility.
class NotificationBackend {
 public:
  virtual ~NotificationBackend() = default;

  // Prepares the facility; `default_action` names the action a click on a
  // notification runs. False when the facility cannot be reached.
  virtual QCoro::Task<bool> initialise(const QString& default_action) = 0;
  // Shows one notification. `id` is the caller's own number; a later
  // notification never replaces an earlier one.
  virtual QCoro::Task<bool> show(int id, const QString& title, const QString& body) = 0;
};

}  // namespace tavro
