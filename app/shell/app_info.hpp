#pragma once

#include <QString>

namespace tavro {

// Package information: the name and version the update check and the runner report.
struct AppInfo {
  static QString name();
  static QString version();
};

}  // namespace tavro
