#include "shell/log_categories.hpp"

namespace tavro {

Q_LOGGING_CATEGORY(lc_shell, "tavro.shell")
Q_LOGGING_CATEGORY(lc_panel, "tavro.panel")
Q_LOGGING_CATEGORY(lc_core, "tavro.core")
Q_LOGGING_CATEGORY(lc_screens, "tavro.screens")
Q_LOGGING_CATEGORY(lc_platform, "tavro.platform")

}  // namespace tavro
