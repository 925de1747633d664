#pragma once

#include "base/preference_keys.hpp"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace tavro {

class CoreService;
class LaunchAtLoginService;
class PreferencesStore;
class ServiceRegistry;
class ThemeController;

// The settings window, reached from the personal centre and the tray: the
// language and theme, start at login, the listening ports, LAN sharing, the
// subscription update interval, the latency test, the core's log level, and
// what dashboards need. Every change applies at once and is stored.
class SettingsScreen : public QWidget {
  Q_OBJECT

 public:
  struct Environment {
    PreferencesStore& preferences;
    QPointer<CoreService> core;  // null before a sign-in
    ThemeController* theme = nullptr;
    LaunchAtLoginService* launch_at_login = nullptr;
    QString log_folder;
  };
  // Preference keys this screen writes besides the core's and the theme's.
  static QString allow_lan_key() { return preference_keys::allow_lan(); }
  static QString update_interval_key() { return preference_keys::subscription_update_hours(); }
  static QString log_level_key() { return preference_keys::log_level(); }
  static constexpr int default_update_hours = preference_defaults::subscription_update_hours;

  explicit SettingsScreen(Environment environment, QWidget* parent = nullptr);

  // The one settings window of the program, made on first use and raised after.
  static SettingsScreen* open(ServiceRegistry& registry);
  // True when nothing listens on the port on this machine's loopback.
  static bool port_free(quint16 port);

  QCoro::Task<void> apply_ports();

 private:
  void build();
  void choose_language(const QString& lan);
  void choose_update_interval(int hours);

  Environment environment_;
  QWidget* body_ = nullptr;
  QVBoxLayout* outer_ = nullptr;
  QSpinBox* mixed_port_ = nullptr;
  QSpinBox* http_port_ = nullptr;
  QSpinBox* socks_port_ = nullptr;
  QLabel* ports_notice_ = nullptr;
};

}  // namespace tavro
