/*
 * Supplies the name, version and platform strings fixed at build time, and registers two forms of
 * the name with Qt: a spaceless one for folders and a readable one for display.
 */
#include "base/app_info.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

namespace tavro {

QString AppInfo::name() { return QStringLiteral("Tavro Pro"); }

QString AppInfo::version() { return QStringLiteral(TAVRO_VERSION); }

QString AppInfo::platform_name() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

void AppInfo::register_with_application() {
  // A folder name without spaces: "~/.config/tavro-pro", "~/.local/share/tavro-pro".
  QCoreApplication::setApplicationName(QStringLiteral("tavro-pro"));
  QCoreApplication::setApplicationVersion(version());
  QGuiApplication::setApplicationDisplayName(name());
  // Linux desktops match windows to their desktop entry by this name, given without the ".desktop"
  // suffix.
  QGuiApplication::setDesktopFileName(QStringLiteral("tavro-pro"));
}

}  // namespace tavro
