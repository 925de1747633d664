#pragma once

namespace tavro {

class TabShell;

// Draws what the registered core service asks for over a new tab shell: its
// toasts, the loading dialog while it is busy, and the rail for its mode.
void connect_core_to_tab_shell(TabShell& tab_shell);

}  // namespace tavro
