#include "platform/linux/gnome_kde_system_proxy.hpp"

#include "platform/linux/emergency_proxy_reset.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoroProcess>

#include <chrono>

namespace tavro {
namespace {

Q_LOGGING_CATEGORY(lc_proxy, "tavro.platform.proxy")

constexpr auto process_timeout = std::chrono::seconds(5);
const QString proxy_schema = QStringLiteral("org.gnome.system.proxy");
const QString loopback = QStringLiteral("127.0.0.1");

QString schema_of(SystemProxy::Kind kind) {
  switch (kind) {
    case SystemProxy::Kind::http: return proxy_schema + QStringLiteral(".http");
    case SystemProxy::Kind::https: return proxy_schema + QStringLiteral(".https");
    case SystemProxy::Kind::socks: return proxy_schema + QStringLiteral(".socks");
  }
  return proxy_schema;
}

QPair<QString, QString> kde_entry(SystemProxy::Kind kind, int port) {
  const QString address = QStringLiteral(" %1").arg(port);
  switch (kind) {
    case SystemProxy::Kind::http: return {QStringLiteral("httpProxy"), QStringLiteral("http://") + loopback + address};
    case SystemProxy::Kind::https: return {QStringLiteral("httpsProxy"), QStringLiteral("http://") + loopback + address};
    case SystemProxy::Kind::socks: return {QStringLiteral("socksProxy"), QStringLiteral("socks://") + loopback + address};
  }
  return {};
}

}  // namespace

std::unique_ptr<SystemProxy> SystemProxy::create() { return std::make_unique<GnomeKdeSystemProxy>(); }

void SystemProxy::clean_proxy_now() noexcept { EmergencyProxyReset::run(); }

GnomeKdeSystemProxy::GnomeKdeSystemProxy(QString kioslaverc, bool kde_running)
    : kioslaverc_(std::move(kioslaverc)), kde_running_(kde_running) {}

GnomeKdeSystemProxy::GnomeKdeSystemProxy()
    : GnomeKdeSystemProxy(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                              QStringLiteral("/kioslaverc"),
                          qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {}

QCoro::Task<QString> GnomeKdeSystemProxy::gsettings(QStringList arguments) {
  QProcess process;
  // Arguments go straight to the program, never through a shell.
  process.start(QStringLiteral("gsettings"), arguments);
  auto coro = qCoro(process);
  if (!co_await coro.waitForStarted(process_timeout)) {
    co_return QStringLiteral("cannot run gsettings: ") + process.errorString();
  }
  if (!co_await coro.waitForFinished(process_timeout)) {
    process.kill();
    process.waitForFinished(1000);
    co_return QStringLiteral("gsettings did not finish");
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    co_return QStringLiteral("gsettings %1 failed: %2")
        .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
  }
  co_return QString();
}

QCoro::Task<bool> GnomeKdeSystemProxy::gnome_available() {
  if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) co_return false;
  // Without the schema there is no GNOME proxy setting to change.
  const QStringList args{QStringLiteral("writable"), proxy_schema, QStringLiteral("mode")};
  co_return (co_await gsettings(args)).isEmpty();
}

QString GnomeKdeSystemProxy::set_ini_keys(const QString& ini, const QString& section,
                                          const QList<QPair<QString, QString>>& keys) {
  QStringList lines = ini.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  const QString header = QLatin1Char('[') + section + QLatin1Char(']');
  qsizetype start = lines.indexOf(header);
  if (start < 0) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (lines[i].trimmed() == header) start = i;
    }
  }
  if (start < 0) {
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
    lines << header;
    start = lines.size() - 1;
  }
  qsizetype end = start + 1;
  while (end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('['))) ++end;
  for (const auto& [key, value] : keys) {
    bool found = false;
    for (qsizetype i = start + 1; i < end; ++i) {
      const QString name = lines[i].section(QLatin1Char('='), 0, 0).trimmed();
      if (lines[i].contains(QLatin1Char('=')) && name == key) {
        lines[i] = key + QLatin1Char('=') + value;
        found = true;
      }
    }
    if (!found) {
      // After the section's last non-empty line, so blank separators stay where they are.
      qsizetype at = end;
      while (at > start + 1 && lines[at - 1].trimmed().isEmpty()) --at;
      lines.insert(at, key + QLatin1Char('=') + value);
      ++end;
    }
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString GnomeKdeSystemProxy::write_kioslaverc(const QList<QPair<QString, QString>>& keys) {
  QString current;
  if (QFile file(kioslaverc_); file.exists()) {
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read ") + kioslaverc_ + QStringLiteral(": ") + file.errorString();
    current = QString::fromUtf8(file.readAll());
  }
  QDir().mkpath(QFileInfo(kioslaverc_).absolutePath());
  QSaveFile out(kioslaverc_);
  if (!out.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + kioslaverc_ + QStringLiteral(": ") + out.errorString();
  out.write(set_ini_keys(current, QStringLiteral("Proxy Settings"), keys).toUtf8());
  if (!out.commit()) return QStringLiteral("cannot write ") + kioslaverc_ + QStringLiteral(": ") + out.errorString();
  if (kde_running_) {
    // KIO re-reads its proxy settings on this signal; without it only new programs see them.
    QDBusMessage reload = QDBusMessage::createSignal(QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
                                                     QStringLiteral("reparseSlaveConfiguration"));
    reload << QString();
    QDBusConnection::sessionBus().send(reload);
  }
  return QString();
}

QCoro::Task<QString> GnomeKdeSystemProxy::set_proxy(Kind kind, int port) {
  if (port <= 0 || port > 65535) co_return QStringLiteral("invalid proxy port %1").arg(port);
  // Armed before the first change: a crash from here on still switches it off.
  EmergencyProxyReset::prepare(kioslaverc_);
  EmergencyProxyReset::arm();
  if (co_await gnome_available()) {
    const QString schema = schema_of(kind);
    const QList<QStringList> steps{
        QStringList{QStringLiteral("set"), schema, QStringLiteral("host"), loopback},
        QStringList{QStringLiteral("set"), schema, QStringLiteral("port"), QString::number(port)},
        QStringList{QStringLiteral("set"), proxy_schema, QStringLiteral("mode"), QStringLiteral("manual")}};
    for (const QStringList& args : steps) {
      const QString error = co_await gsettings(args);
      if (!error.isEmpty()) co_return error;
    }
  } else {
    qCInfo(lc_proxy) << "GNOME proxy settings not available; setting KDE only";
  }
  const QList<QPair<QString, QString>> keys{kde_entry(kind, port), {QStringLiteral("ProxyType"), QStringLiteral("1")}};
  co_return write_kioslaverc(keys);
}

QCoro::Task<QString> GnomeKdeSystemProxy::clean_proxy() {
  QString error;
  if (co_await gnome_available()) {
    const QStringList args{QStringLiteral("set"), proxy_schema, QStringLiteral("mode"), QStringLiteral("none")};
    error = co_await gsettings(args);
  }
  // KDE is cleared even when GNOME failed, so as little as possible stays pointed at us;
  // without a kioslaverc KDE has no proxy to clear.
  const QList<QPair<QString, QString>> keys{{QStringLiteral("ProxyType"), QStringLiteral("0")}};
  const QString kde_error = QFile::exists(kioslaverc_) ? write_kioslaverc(keys) : QString();
  if (error.isEmpty() && kde_error.isEmpty()) EmergencyProxyReset::disarm();
  co_return error.isEmpty() ? kde_error : error;
}

}  // namespace tavro
