#include "base/log_categories.hpp"

namespace tavro {

Q_LOGGING_CATEGORY(lc_shell, "tavro.shell")
Q_LOGGING_CATEGORY(lc_screens, "tavro.screens")
Q_LOGGING_CATEGORY(lc_platform, "tavro.platform")
// lc_core and lc_panel are defined beside their subsystems (core/core_log.cpp,
// panel/panel_log.cpp); the declarations here let any file log to them.

}  // namespace tavro
