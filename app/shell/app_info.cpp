#include "shell/app_info.hpp"

namespace tavro {

QString AppInfo::name() { return QStringLiteral("Tavro Pro"); }

QString AppInfo::version() { return QStringLiteral(TAVRO_VERSION); }

}  // namespace tavro
