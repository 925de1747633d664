#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "tray/tray_menu.hpp"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QMenu;

namespace tavro {

class CoreService;
class WindowControl;

// The tray icon and its menu: the controls of TrayMenu, then "退出". A primary click shows the window,
// unless Control is held, which opens the menu as a secondary click does.
class TrayController : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    // Shuts the core down before the process ends (clears the system proxy);
    // true when there is no core or it closed. Empty: nothing to close.
    std::function<QCoro::Task<bool>()> close_core;
    // Ends the process; the default quits the event loop with the status.
    std::function<void(int status)> exit_process;
    // The keyboard modifiers held at the moment of a click.
    std::function<Qt::KeyboardModifiers()> held_modifiers;
    // The controls above the exit item; an empty show_window shows this window.
    TrayMenu::Actions controls = {};
  };

  TrayController(WindowControl& window, Actions actions, QObject* parent = nullptr);
  ~TrayController() override;

  // Sets the icon and the menu and shows the icon. Without a tray host the
  // window's close button becomes the way out, so no unreachable process stays.
  QCoro::Task<void> set_up();
  // The menu's "exit": hide the window, close the core, end the process. A
  // failing close leaves everything running so the item can be chosen again.
  QCoro::Task<bool> exit();
  void activate(QSystemTrayIcon::ActivationReason reason);
  // Sets the menu's texts in the current language; runs again when the root
  // view's language changes.
  void apply_texts();
  // The core the menu controls; null when signed out.
  void set_core(CoreService* core);
  TrayMenu* controls() const { return controls_.get(); }

  QSystemTrayIcon* icon() const { return icon_.get(); }
  QMenu* menu() const { return menu_.get(); }
  // True while no tray host runs: the window's close then ends the process.
  bool close_exits() const;

 private:
  void on_window_closed();

  WindowControl& window_;
  Actions actions_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<TrayMenu> controls_;
  QPointer<CoreService> core_;
  bool exiting_ = false;
};

}  // namespace tavro
