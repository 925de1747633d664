#pragma once

#include <QString>

namespace tavro {

// Package information: the name and version the update check and the runner report.
struct AppInfo {
  static QString name();
  static QString version();
  // The running system as the panel's and the version list's "platform" names it:
  // "macos", "windows" or "linux".
  static QString platform_name();
  // Names the running application so the standard locations (config, data)
  // resolve to its own folders; call once the application object exists.
  static void register_with_application();
};

}  // namespace tavro
