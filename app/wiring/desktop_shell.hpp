#pragma once

#include "shell/root_view.hpp"
#include "shell/tab_shell.hpp"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>

namespace tavro {

class TrayController;
class WindowControl;

// The desktop frame the entry builds: the root view with its screens, the
// window control, the tray and the update check. The entry hands in what the
// shell cannot know itself (the sign-in answer, the screens, the core).
class DesktopShell : public QObject {
  Q_OBJECT

 public:
  struct Setup {
    std::function<QCoro::Task<bool>()> is_signed_in;
    RootView::ScreenBuilder sign_in_screen;
    std::array<TabShell::PageBuilder, 3> pages;  // home, store, personal centre
    // Runs on each new tab shell: where the core's toast, busy and general
    // signals are connected.
    std::function<void(TabShell&)> on_tab_shell;
    // Closes the core before the process ends; true when there is none.
    std::function<QCoro::Task<bool>()> close_core;
    // Opens the settings window (the tray's item).
    std::function<void()> open_settings = {};
  };

  explicit DesktopShell(Setup setup, QObject* parent = nullptr);
  ~DesktopShell() override;

  // Builds the root view, registers the window control and the update check,
  // and waits for the first screen.
  QCoro::Task<bool> show_root_view();
  // Starts the window set-up and then the tray set-up without waiting for them.
  QCoro::Task<bool> start_window_and_tray();
  // A second launch asked for the window.
  void reopen();
  // The window with the home tab's node selection screen in front.
  void open_node_selection();

  // A plain screen showing `title`, for slots whose screen is not built yet.
  static std::unique_ptr<QWidget> placeholder(const QString& title);

  RootView* root_view() const { return root_.get(); }

 private:
  std::unique_ptr<QWidget> build_tab_shell();

  Setup setup_;
  std::unique_ptr<RootView> root_;
  std::unique_ptr<TrayController> tray_;
  WindowControl* window_ = nullptr;  // owned by the registry
  bool signed_in_ = false;
};

}  // namespace tavro
