/*
 * Declares the logging categories that qCWarning and its sibling macros take as argument.
 */
#pragma once

#include <QLoggingCategory>

namespace tavro {

Q_DECLARE_LOGGING_CATEGORY(lc_shell)
Q_DECLARE_LOGGING_CATEGORY(lc_panel)
Q_DECLARE_LOGGING_CATEGORY(lc_core)
Q_DECLARE_LOGGING_CATEGORY(lc_screens)
Q_DECLARE_LOGGING_CATEGORY(lc_platform)

}  // namespace tavro
