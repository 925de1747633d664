#include "core/core_log.hpp"

namespace tavro {
Q_LOGGING_CATEGORY(lc_core, "tavro.core")
}
