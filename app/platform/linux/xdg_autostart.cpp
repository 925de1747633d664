#include "platform/linux/xdg_autostart.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

// The Exec key's quoting: the path in double quotes with the characters the
// key reserves escaped by a backslash, "%" doubled so no field code is read
// into it, and every backslash doubled once more because the file's string
// escapes are undone before the quoting.
QString quoted_exec_argument(const QString& path) {
  QString quoted;
  for (const QChar c : path) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += QStringLiteral("\\\\");
    if (c == u'\\') {
      quoted += QStringLiteral("\\\\");
    } else {
      quoted += c;
    }
    if (c == u'%') quoted += u'%';
  }
  return u'"' + quoted + u'"';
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
  entry_ = entry_name(app_name);
  app_name_ = app_name;
  executable_ = executable_path;
}

QString XdgAutostart::user_entry_path() const {
  return QDir(config_dirs_.value(0)).filePath(QStringLiteral("autostart/") + entry_);
}

bool XdgAutostart::set_enabled(bool enabled) {
  if (entry_.isEmpty() || config_dirs_.isEmpty()) return false;
  const QString path = user_entry_path();
  bool system_entry = false;
  for (qsizetype i = 1; i < config_dirs_.size(); ++i) {
    system_entry = system_entry || QFile::exists(QDir(config_dirs_[i]).filePath(QStringLiteral("autostart/") + entry_));
  }
  if (!enabled && !system_entry) return !QFile::exists(path) || QFile::remove(path);

  QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\n").arg(app_name_);
  if (enabled) {
    text += QStringLiteral("Exec=%1 %2\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
                .arg(quoted_exec_argument(executable_), hidden_argument());
  } else {
    text += QStringLiteral("Hidden=true\n");
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  const QByteArray bytes = text.toUtf8();
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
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
