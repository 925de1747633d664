#include "platform/macos/network_setup_system_proxy.hpp"

#include <QProcess>

#include <QCoroProcess>

#include <chrono>

namespace tavro {
namespace {

const QString networksetup = QStringLiteral("/usr/sbin/networksetup");
constexpr auto process_timeout = std::chrono::seconds(10);

}  // namespace

std::unique_ptr<SystemProxy> SystemProxy::create() { return std::make_unique<NetworkSetupSystemProxy>(); }

// networksetup needs an authorised helper; a dying process cannot run it safely.
void SystemProxy::clean_proxy_now() noexcept {}

QCoro::Task<std::optional<QString>> NetworkSetupSystemProxy::run(QStringList arguments, QString* error) {
  QProcess process;
  // Service names go to the program as arguments, never through a shell.
  process.start(networksetup, arguments);
  auto coro = qCoro(process);
  if (!co_await coro.waitForStarted(process_timeout)) {
    *error = QStringLiteral("cannot run networksetup: ") + process.errorString();
    co_return std::nullopt;
  }
  if (!co_await coro.waitForFinished(process_timeout)) {
    process.kill();
    *error = QStringLiteral("networksetup did not finish");
    co_return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    *error = QStringLiteral("networksetup %1 failed: %2")
                 .arg(arguments.value(0), QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    co_return std::nullopt;
  }
  co_return QString::fromUtf8(process.readAllStandardOutput());
}

QCoro::Task<QStringList> NetworkSetupSystemProxy::services(QString* error) {
  const QStringList args{QStringLiteral("-listallnetworkservices")};
  const auto output = co_await run(args, error);
  QStringList names;
  if (!output) co_return names;
  const QStringList lines = output->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The first line is a notice; names starting with "*" are disabled services.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (!lines[i].startsWith(QLatin1Char('*'))) names << lines[i].trimmed();
  }
  co_return names;
}

QCoro::Task<QString> NetworkSetupSystemProxy::set_proxy(Kind kind, int port) {
  if (port <= 0 || port > 65535) co_return QStringLiteral("invalid proxy port %1").arg(port);
  QString error;
  const QStringList names = co_await services(&error);
  if (!error.isEmpty()) co_return error;
  const QString verb = kind == Kind::http    ? QStringLiteral("-setwebproxy")
                       : kind == Kind::https ? QStringLiteral("-setsecurewebproxy")
                                             : QStringLiteral("-setsocksfirewallproxy");
  for (const QString& service : names) {
    const QStringList args{verb, service, QStringLiteral("127.0.0.1"), QString::number(port)};
    if (!co_await run(args, &error)) co_return error;
  }
  co_return QString();
}

QCoro::Task<QString> NetworkSetupSystemProxy::clean_proxy() {
  QString error;
  const QStringList names = co_await services(&error);
  if (!error.isEmpty()) co_return error;
  QString first_error;
  for (const QString& service : names) {
    for (const QString& verb : {QStringLiteral("-setautoproxystate"), QStringLiteral("-setproxyautodiscovery"),
                                QStringLiteral("-setwebproxystate"), QStringLiteral("-setsecurewebproxystate"),
                                QStringLiteral("-setsocksfirewallproxystate")}) {
      const QStringList args{verb, service, QStringLiteral("off")};
      // Every switch is tried, so as little as possible stays pointed at the core.
      if (!co_await run(args, &error) && first_error.isEmpty()) first_error = error;
    }
  }
  co_return first_error;
}

}  // namespace tavro
