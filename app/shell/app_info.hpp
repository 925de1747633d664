#pragma once

#include <QString>

namespace tavro {

// Package information: the name and version the update check and the runner report.
struct AppInfo {
  static QString name();
  static QString version();
  // Names the running application so the standard locations (config, data)
  // resolve to its own folders; call once the application object exists.
  static void register_with_application();
};

}  // namespace tavro
