// Applying a large downloaded profile in the app: 2,000 nodes, 100,000 rules,
// 40 groups (about 4 MB). Times CoreService::apply_profile on the real engine
// (the app's reading, rule-set and LAN steps, the engine's check, the load
// through the controller and the refresh) and, as the unit the app's steps are
// made of, one YamlReader pass over the same text.
// Run under a D-Bus session (dbus-run-session) so the preferences load.

#include "best_of.hpp"
#include "large_profile.hpp"

#include "core/core_service.hpp"
#include "core/yaml_reader.hpp"
#include "tests/support/fake_system_proxy.hpp"
#include "base/preferences_store.hpp"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QFile>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

quint16 free_port() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

[[noreturn]] void fail(const char* what, const QString& why) {
  std::fprintf(stderr, "%s: %s\n", what, qPrintable(why));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir scratch;
  // The preferences and the engine's home stay inside the scratch folder.
  qputenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toUtf8());
  qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/data")).toUtf8());
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("tavro-bench"));
  // The figures only: the service logs every step, the groups' JSON included.
  QLoggingCategory::setFilterRules(QStringLiteral("tavro.*.debug=false\ntavro.*.info=false"));
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  tavro::PreferencesStore& prefs = tavro::PreferencesStore::instance();
  if (!QCoro::waitFor(prefs.load())) fail("preferences", QStringLiteral("not loaded"));
  // No fixed port of this machine is taken: the built-in profile's 0 ports get these.
  for (const char* key : {"http-port", "socks-port", "mixed-port"}) {
    QCoro::waitFor(prefs.set(QString::fromLatin1(key), QString::number(free_port())));
  }

  QString text = QString::fromStdString(bench::make_profile(2000, 100'000, 40));
  text.replace(QStringLiteral("mixed-port: 0\n"), QStringLiteral("mixed-port: %1\nport: %2\nsocks-port: %3\n")
                                                      .arg(free_port())
                                                      .arg(free_port())
                                                      .arg(free_port()));
  const QByteArray bytes = text.toUtf8();

  tavro::CoreService::Options options;
  options.app_data_dir = scratch.path() + QStringLiteral("/app");
  options.controller_port = free_port();
  options.latency_test_url = QStringLiteral("http://127.0.0.1:9/generate_204");
  options.system_proxy = std::make_unique<tavro::FakeSystemProxy>();
  QString error;
  auto core = tavro::CoreService::construct(std::move(options), &error);
  if (!core) fail("construct", error);
  if (error = QCoro::waitFor(core->start()); !error.isEmpty()) fail("start", error);
  QCoro::waitFor(qCoro(core.get(), &tavro::CoreService::deferred_start_finished));

  const QString path = core->home_dir().absoluteFilePath(QStringLiteral("large.yaml"));
  std::printf("profile: %.2f MB, 2,000 nodes, 100,000 rules, 41 groups; best of %d\n",
              static_cast<double>(bytes.size()) / 1e6, runs);
  const double read = best_ms(runs, [&] {
    if (!tavro::YamlReader::read(text, &error)) fail("read", error);
  });
  std::printf("%-40s %9.1f ms\n", "YamlReader::read (one pass)", read);
  const double apply = best_ms(runs, [&] {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
      fail("write", file.errorString());
    }
    file.close();
    const auto result = QCoro::waitFor(core->apply_profile(path));
    if (!result || !*result.value) fail("apply_profile", result.error.isEmpty() ? QStringLiteral("refused") : result.error);
  });
  std::printf("%-40s %9.1f ms\n", "CoreService::apply_profile", apply);
  QCoro::waitFor(core->close());
  return 0;
}
