#pragma once

#include "platform/system_proxy.hpp"

#include <QStringList>

namespace tavro {

// macOS: every enabled network service through networksetup(8), so the proxy
// holds whichever interface the Mac is using.
class NetworkSetupSystemProxy final : public SystemProxy {
public:
  NetworkSetupSystemProxy() = default;

  QCoro::Task<QString> set_proxy(Kind kind, int port) override;
  QCoro::Task<QString> clean_proxy() override;

private:
  // The command's output, or none with the error in `error`.
  QCoro::Task<std::optional<QString>> run(QStringList arguments, QString* error);
  QCoro::Task<QStringList> services(QString* error);
};

}  // namespace tavro
