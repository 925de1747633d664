/*
 * Provides what the core tests share: free ports, captured log lines, file helpers and a running
 * service. Before the first test a global environment writes free ports into the settings file and
 * loads the preferences from it. LogCapture replaces Qt's message handler with one that stores
 * lines and passes them on to the handler before it. CoreFixture fills in options around a
 * temporary directory and a fake system proxy, and start_service constructs and starts a service
 * from them.
 */
#include "core_fixture.hpp"

#include "base/preferences_store.hpp"
#include "support/loopback_port.hpp"

#include <QCoroSignal>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

namespace tavro {
namespace {

// Guards the captured lines, because Qt runs the message handler on whichever thread logs. The
// list and the previous handler are shared by the process, so keep one LogCapture alive at a time.
QMutex log_mutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    // The lock ends with this block, before the previous handler runs; a handler that logs would
    // otherwise wait for it for ever.
    QMutexLocker lock(&log_mutex);
    captured << QString::fromLatin1(context.category ? context.category : "default") + QStringLiteral(": ") + message;
  }
  if (previous) previous(type, context, message);
}

// The engine listens on the ports stored in the preferences: give this process
// free ones before the store is first read. Failures here are non-fatal: after
// a fatal one gtest marks every case "[  SKIPPED ]", which ctest counts as a skip.
class PortPreferences : public testing::Environment {
public:
  void SetUp() override {
    QFile ini(PreferencesStore::default_settings_file());
    QDir().mkpath(QFileInfo(ini).absolutePath());
    if (!ini.open(QIODevice::WriteOnly)) {
      ADD_FAILURE() << "cannot write " << ini.fileName().toStdString();
      return;
    }
    ini.write(QStringLiteral("[General]\nhttp-port=%1\nsocks-port=%2\nmixed-port=%3\n")
                  .arg(free_port())
                  .arg(free_port())
                  .arg(free_port())
                  .toUtf8());
    // Closing writes out the buffered text, which load() on the next line has to find.
    ini.close();
    EXPECT_TRUE(QCoro::waitFor(PreferencesStore::instance().load()));
  }
};

// Registered while static objects are initialised, so ahead of RUN_ALL_TESTS. gtest takes
// ownership and deletes the object.
[[maybe_unused]] testing::Environment* const port_preferences = testing::AddGlobalTestEnvironment(new PortPreferences);

}  // namespace

LogCapture::LogCapture() {
  QMutexLocker lock(&log_mutex);
  captured.clear();
  previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous); }

bool LogCapture::contains(const QString& text) const {
  QMutexLocker lock(&log_mutex);
  for (const QString& line : captured) {
    if (line.contains(text)) return true;
  }
  return false;
}

QStringList LogCapture::lines() const {
  QMutexLocker lock(&log_mutex);
  return captured;
}

quint16 free_port() { return clash::test::reserve_loopback_port(); }

QString binary_dir() { return qEnvironmentVariable("TAVRO_BINARY_DIR"); }

// A file that cannot be opened reads as an empty text, the same as an empty file, so check for
// existence where the difference matters.
QString read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

CoreFixture::CoreFixture() { EXPECT_TRUE(data.isValid()); }

// A new port and a new fake proxy are made at each call, and proxy then points at the latest fake.
CoreService::Options CoreFixture::options() {
  CoreService::Options o;
  o.library = library;
  o.app_data_dir = data.path();
  o.assets_dir = binary_dir() + QStringLiteral("/assets");
  o.controller_port = free_port();
  o.latency_test_url = QStringLiteral("http://127.0.0.1:9/generate_204");  // never off loopback
  auto fake = std::make_unique<FakeSystemProxy>();
  proxy = fake.get();
  o.system_proxy = std::move(fake);
  // The lambda shares the pointer, not the text, so a test may change the address after the
  // service was built.
  o.subscription_source = [s = subscription] { return *s; };
  o.clock = clock;
  // A subscription server that never answers ends the download in a second.
  o.download.send_timeout = std::chrono::milliseconds(1000);
  o.download.receive_timeout = std::chrono::milliseconds(1000);
  return o;
}

std::unique_ptr<CoreService> CoreFixture::start_service(bool wait_for_deferred) {
  QString error;
  auto service = CoreService::construct(options(), &error);
  EXPECT_TRUE(service) << error.toStdString();
  if (!service) return service;
  const QString failure = QCoro::waitFor(service->start());
  EXPECT_EQ(failure.toStdString(), "");
  // start() returns before the deferred part is done; that part announces its end by this signal.
  if (wait_for_deferred) QCoro::waitFor(qCoro(service.get(), &CoreService::deferred_start_finished));
  return service;
}

}  // namespace tavro
