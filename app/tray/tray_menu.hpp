#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tavro {

class CoreService;

// The tray menu's controls above its exit item: connect, the mode, one submenu
// per selector group, the latency test, the window, the settings and the
// terminal proxy command. It follows the core's fields, so a change made in the
// window shows here and the reverse. Without a core (signed out) only the
// window item stays. Also keeps the icon and its tooltip in step.
class TrayMenu : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> show_window = {};
    // The full node list, for groups longer than a menu should be.
    std::function<void()> open_node_selection = {};
    std::function<void()> open_settings = {};
  };
  // More nodes than this in one submenu freeze some desktops' menus.
  static constexpr int max_nodes = 30;

  // Fills `menu` above `exit_item`; `icon` may be null.
  TrayMenu(QMenu& menu, QAction* exit_item, QSystemTrayIcon* icon, Actions actions, QObject* parent = nullptr);
  ~TrayMenu() override;

  // The core to control; null when signed out. The menu is rebuilt at once.
  void set_core(CoreService* core);
  // Builds the items anew from the core's current fields.
  void rebuild();
  // The same in a later turn: several fields change together, and the item
  // that started the change is still inside its own signal.
  void schedule_rebuild();

  // The line a terminal pastes to send its programs through the mixed port.
  static QString proxy_command(qint64 port);
  // The tray icon, coloured while connected and greyed while not.
  static QIcon state_icon(bool connected);
  QString tool_tip() const;

 private:
  void update_icon();
  void add_group_menu(const QString& group);

  QMenu& menu_;
  QPointer<QAction> exit_item_;
  QPointer<QSystemTrayIcon> icon_;
  Actions actions_;
  QPointer<CoreService> core_;
  // Holds the connections to the current core; replaced with the core.
  std::unique_ptr<QObject> core_context_;
  QList<QPointer<QObject>> built_;
  bool rebuild_pending_ = false;
};

}  // namespace tavro
