#pragma once

#include "platform/launch_at_login.hpp"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tavro {

// Whether the desktop launches the client at login: read at start, changed
// from the settings.
class LaunchAtLoginService : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabled_changed)

 public:
  explicit LaunchAtLoginService(std::unique_ptr<LaunchAtLogin> facility, QObject* parent = nullptr);
  ~LaunchAtLoginService() override;
  LaunchAtLoginService(const LaunchAtLoginService&) = delete;
  LaunchAtLoginService& operator=(const LaunchAtLoginService&) = delete;

  // Configures the facility with the application's name and executable, then reads its state.
  static QCoro::Task<std::unique_ptr<LaunchAtLoginService>> create(std::unique_ptr<LaunchAtLogin> facility);
  static std::unique_ptr<LaunchAtLogin> system_facility();

  bool enabled() const { return enabled_; }
  // Writes or removes the desktop's entry; false when that failed (the state
  // then shows what the desktop really has).
  bool set_enabled(bool enabled);

 signals:
  void enabled_changed(bool enabled);

 private:
  std::unique_ptr<LaunchAtLogin> facility_;
  bool enabled_ = false;
};

}  // namespace tavro
