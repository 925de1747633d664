#include "panel/panel_log.hpp"

namespace tavro {
Q_LOGGING_CATEGORY(lc_panel, "tavro.panel")
}
