#include "program_driver.hpp"

#include "support/loopback_port.hpp"
#include "wiring/app_entry.hpp"

#include <QCoroProcess>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <string>
#include <vector>

namespace tavro::e2e {
namespace {

// gsettings reads dconf's database under XDG_CONFIG_HOME while writes go
// through the session's dconf service: reads must look where it writes, not
// in the program's private config folder the tests set up.
const QString session_config_home = qEnvironmentVariable("XDG_CONFIG_HOME");

// Set just before the program builds its application object, read once by
// the start-up hook below.
std::function<QCoro::Task<>()>& pending_journey() {
  static std::function<QCoro::Task<>()> journey;
  return journey;
}

void start_journey() {
  if (!pending_journey()) return;
  QTimer::singleShot(0, qApp, [] {
    auto journey = std::move(pending_journey());
    pending_journey() = nullptr;
    [](std::function<QCoro::Task<>()> run) -> QCoro::Task<> { co_await run(); }(std::move(journey));
  });
}

}  // namespace
}  // namespace tavro::e2e

namespace {
void start_e2e_journey() { tavro::e2e::start_journey(); }
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(start_e2e_journey)

namespace tavro::e2e {

QProcessEnvironment gsettings_environment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (!session_config_home.isEmpty()) environment.insert(QStringLiteral("XDG_CONFIG_HOME"), session_config_home);
  return environment;
}

int run_program(const QStringList& arguments, std::function<QCoro::Task<>()> journey) {
  std::vector<std::string> storage{"tavro-pro"};
  for (const QString& argument : arguments) storage.push_back(argument.toStdString());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pending_journey() = std::move(journey);
  return run_app(int(storage.size()), argv.data());
}

QCoro::Task<bool> until(std::function<bool()> ready, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!ready()) {
    if (clock.elapsed() > limit.count()) co_return false;
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
  }
  co_return true;
}

QCoro::Task<> pause(std::chrono::milliseconds time) { co_await QCoro::sleepFor(time); }

QCoro::Task<Finished> run_process(QString program, QStringList arguments, std::chrono::milliseconds limit) {
  QProcess process;
  if (program == u"gsettings") process.setProcessEnvironment(gsettings_environment());
  process.start(program, arguments);
  if (!co_await qCoro(process).waitForStarted(limit)) co_return Finished{};
  const bool finished = co_await qCoro(process).waitForFinished(limit);
  if (!finished) {
    process.kill();
    process.waitForFinished(2000);
  }
  Finished result;
  if (finished && process.exitStatus() == QProcess::NormalExit) result.status = process.exitCode();
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  co_return result;
}

QCoro::Task<QString> gnome_proxy(QString schema, QString key) {
  // Plain strings: literal arrays inside a coroutine trip GCC 12.
  const QStringList arguments{QString::fromLatin1("get"), schema, key};
  const Finished got = co_await run_process(QString::fromLatin1("gsettings"), arguments);
  QString value = QString::fromUtf8(got.out).trimmed();
  if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) value = value.mid(1, value.size() - 2);
  co_return value;
}

quint16 free_port() { return clash::test::reserve_loopback_port(); }

}  // namespace tavro::e2e
