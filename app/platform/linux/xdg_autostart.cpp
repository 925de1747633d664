#include "platform/linux/xdg_autostart.hpp"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

namespace tavro {

namespace {

// Reads the [Desktop Entry] group: an entry counts unless it is hidden or
// switched off by the desktop's own key.
bool entry_enabled(QFile& file) {
  QTextStream in(&file);
  bool in_entry = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(u'[')) {
      in_entry = line == u"[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed().toLower();
    if (key == u"Hidden" && value == u"true") return false;
    if (key == u"X-GNOME-Autostart-enabled" && value == u"false") return false;
  }
  return true;
}

}  // namespace

XdgAutostart::XdgAutostart(QStringList config_dirs) : config_dirs_(std::move(config_dirs)) {}

QStringList XdgAutostart::default_config_dirs() {
  QStringList dirs{QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
  const QString system = qEnvironmentVariable("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
  for (const QString& dir : system.split(u':', Qt::SkipEmptyParts)) dirs.append(dir);
  return dirs;
}

QString XdgAutostart::entry_name(const QString& app_name) {
  return app_name.trimmed().toLower().replace(u' ', u'-') + QStringLiteral(".desktop");
}

void XdgAutostart::configure(const QString& app_name, const QString& executable_path) {
  Q_UNUSED(executable_path)  // the entry is the user's or the installer's; never written here
  entry_ = entry_name(app_name);
}

bool XdgAutostart::is_enabled() const {
  if (entry_.isEmpty()) return false;
  for (const QString& dir : config_dirs_) {
    QFile file(QDir(dir).filePath(QStringLiteral("autostart/") + entry_));
    // The first folder that holds the entry decides, even when it switches it off.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) return entry_enabled(file);
  }
  return false;
}

}  // namespace tavro
