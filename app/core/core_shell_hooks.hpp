#pragma once

namespace tavro {

class CoreService;
class TabShell;

// Draws the core's toasts and its loading dialog over the main window for the
// life of `core`. Called once per service, where it is made, so messages sent
// while it starts (before any tab shell exists) are shown too.
void connect_core_to_window(CoreService& core);

// Rebuilds a new tab shell's rail for the registered core's mode.
void connect_core_to_tab_shell(TabShell& tab_shell);

}  // namespace tavro
