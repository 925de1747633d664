#pragma once

#include <QString>

namespace tavro {

// The desktop's launch-at-login facility.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;

  virtual void configure(const QString& app_name, const QString& executable_path) = 0;
  virtual bool is_enabled() const = 0;
  // Launches the configured program at login (started hidden in the tray), or
  // no longer; false when the desktop's setting could not be written.
  virtual bool set_enabled(bool enabled) = 0;
};

}  // namespace tavro
