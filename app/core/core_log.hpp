#pragma once

#include <QLoggingCategory>

namespace tavro {
Q_DECLARE_LOGGING_CATEGORY(lc_core)
}
