#pragma once

#include "platform/launch_at_login.hpp"

#include <QStringList>

namespace tavro {

// Launch at login as an XDG autostart entry: "<name>.desktop" in the user's
// autostart folder, which overrides one of the same name in the system folders.
class XdgAutostart : public LaunchAtLogin {
 public:
  // `config_dirs`: the user's configuration folder first, then the system ones.
  explicit XdgAutostart(QStringList config_dirs = default_config_dirs());

  void configure(const QString& app_name, const QString& executable_path) override;
  bool is_enabled() const override;
  // Writes the user's entry, or removes it; where a system folder holds one, the
  // user's entry is kept with "Hidden=true" instead, which switches that off.
  bool set_enabled(bool enabled) override;
  // The argument the entry starts the program with: it starts in the tray.
  static QString hidden_argument() { return QStringLiteral("--hidden"); }

  static QStringList default_config_dirs();
  // "Tavro Pro" -> "tavro-pro.desktop"
  static QString entry_name(const QString& app_name);

 private:
  QString user_entry_path() const;

  QStringList config_dirs_;
  QString entry_;
  QString app_name_;
  QString executable_;
};

}  // namespace tavro
