/*
 * Picks the answer at compile time, excluding Android explicitly because it also defines
 * Q_OS_LINUX.
 */
#include "base/is_desktop.hpp"

#include <QtGlobal>

namespace tavro {

bool is_desktop() {
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN) || (defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID))
  return true;
#else
  return false;
#endif
}

}  // namespace tavro
