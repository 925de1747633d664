#include "shell/app_info.hpp"

#include <QTextStream>

int main() {
  QTextStream(stdout) << tavro::AppInfo::name() << ' ' << tavro::AppInfo::version() << '\n';
  return 0;
}
