#pragma once

#include <QString>

namespace tavro {

// The desktop's launch-at-login facility; this client only reads its state.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;

  virtual void configure(const QString& app_name, const QString& executable_path) = 0;
  virtual bool is_enabled() const = 0;
};

}  // namespace tavro
