/*
 * Checks how the system proxy is written to and cleared from GNOME's settings and KDE's
 * kioslaverc, and how a proxy left set by an earlier run is cleared at start. The fixture tests
 * call the real gsettings tool and read values back through it, while the KDE side is a file in a
 * temporary directory. The stale-proxy test pairs a fake proxy with a real preferences file.
 */
#include "base/preferences_store.hpp"
#include "core/stale_system_proxy.hpp"
#include "platform/linux/gnome_kde_system_proxy.hpp"
#include "tests/support/fake_system_proxy.hpp"
#include "tests/support/memory_credential_store.hpp"

#include "gsettings_lock.hpp"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

#include <QCoroTask>

#include <gtest/gtest.h>

#include "qt_print.hpp"

namespace tavro {
namespace {

// Blocks for up to five seconds and returns standard output only. A tool that fails to start or
// prints just an error gives an empty string, which callers notice by comparing with the text they
// expect.
QString gsettings(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("gsettings"), args);
  p.waitForFinished(5000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Values come back in gsettings' own notation: strings keep their single quotes, as in 'manual',
// while numbers are bare.
QString get(const QString& schema, const QString& key) { return gsettings({QStringLiteral("get"), schema, key}); }

// A file that can't be opened reads as empty, the same as an empty one.
QString read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class GnomeKdeSystemProxyTest : public testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so a missing tool is reported
    // as such and not as a wrong proxy value.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
        << "gsettings is missing (package libglib2.0-bin)";
    ASSERT_EQ(gsettings({QStringLiteral("writable"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}),
              QStringLiteral("true"))
        << "schema org.gnome.system.proxy missing (gsettings-desktop-schemas)";
    ASSERT_TRUE(dir.isValid());
    // Seeds an exception list so the tests can show that setting and clearing the proxy leave it
    // alone.
    gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts"),
               QStringLiteral("['localhost', 'intranet.example']")});
    kioslaverc = dir.filePath(QStringLiteral("kioslaverc"));
    QFile f(kioslaverc);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The proxy section sits between two others, so an edit that spills over or reorders sections
    // shows up. The file is closed when f goes out of scope, before a test reads it.
    f.write("[General]\nX=1\n\n[Proxy Settings]\nNoProxyFor=localhost,intranet.example\nProxyType=0\n\n[Other]\nY=2\n");
  }

  // Declared first, so it is constructed before SetUp() calls gsettings and destroyed after the
  // other members.
  GsettingsLock lock;
  QTemporaryDir dir;
  QString kioslaverc;
};

TEST_F(GnomeKdeSystemProxyTest, SetsAndClearsGnomeAndKdeKeepingIgnoreHosts) {
  GnomeKdeSystemProxy proxy(kioslaverc, false);
  // The three calls add up: each must keep what the earlier ones set. The different socks port
  // exposes a mix-up between kinds.
  for (auto [kind, port] : {std::pair{SystemProxy::Kind::http, 7896}, std::pair{SystemProxy::Kind::https, 7896},
                            std::pair{SystemProxy::Kind::socks, 12347}}) {
    // An empty string means success; otherwise it holds the error text.
    EXPECT_EQ(QCoro::waitFor(proxy.set_proxy(kind, port)), QString());
  }
  const QString schema = QStringLiteral("org.gnome.system.proxy");
  EXPECT_EQ(get(schema, QStringLiteral("mode")), QStringLiteral("'manual'"));
  for (const char* sub : {".http", ".https"}) {
    EXPECT_EQ(get(schema + QLatin1String(sub), QStringLiteral("host")), QStringLiteral("'127.0.0.1'"));
    EXPECT_EQ(get(schema + QLatin1String(sub), QStringLiteral("port")), QStringLiteral("7896"));
  }
  EXPECT_EQ(get(schema + QStringLiteral(".socks"), QStringLiteral("port")), QStringLiteral("12347"));
  // Compares the whole file: ProxyType changes in place, the new keys go at the end of their
  // section before the blank line, and the other sections stay as they were.
  EXPECT_EQ(read_file(kioslaverc).toStdString(),
            "[General]\nX=1\n\n[Proxy Settings]\nNoProxyFor=localhost,intranet.example\nProxyType=1\n"
            "httpProxy=http://127.0.0.1 7896\nhttpsProxy=http://127.0.0.1 7896\nsocksProxy=socks://127.0.0.1 12347\n"
            "\n[Other]\nY=2\n");

  EXPECT_EQ(QCoro::waitFor(proxy.clean_proxy()), QString());
  EXPECT_EQ(get(schema, QStringLiteral("mode")), QStringLiteral("'none'"));
  EXPECT_EQ(get(schema, QStringLiteral("ignore-hosts")), QStringLiteral("['localhost', 'intranet.example']"));
  // The newlines on both sides make this match a whole line.
  EXPECT_TRUE(read_file(kioslaverc).contains(QStringLiteral("\nProxyType=0\n")));
  EXPECT_TRUE(read_file(kioslaverc).contains(QStringLiteral("NoProxyFor=localhost,intranet.example")));
}

TEST_F(GnomeKdeSystemProxyTest, RefusesPortZero) {
  GnomeKdeSystemProxy proxy(kioslaverc, false);
  EXPECT_FALSE(QCoro::waitFor(proxy.set_proxy(SystemProxy::Kind::http, 0)).isEmpty());
}

TEST(KioslavercEdit, AddsSectionWhenMissing) {
  // A missing section is appended after a blank line, with the existing text unchanged.
  EXPECT_EQ(GnomeKdeSystemProxy::set_ini_keys(QStringLiteral("[A]\nk=v\n"), QStringLiteral("Proxy Settings"),
                                              {{QStringLiteral("ProxyType"), QStringLiteral("1")}})
                .toStdString(),
            "[A]\nk=v\n\n[Proxy Settings]\nProxyType=1\n");
  // Empty input gets no blank line in front of the new section.
  EXPECT_EQ(GnomeKdeSystemProxy::set_ini_keys(QString(), QStringLiteral("S"), {{QStringLiteral("k"), QStringLiteral("v")}})
                .toStdString(),
            "[S]\nk=v\n");
}

// At start, before the core service exists: what a killed run left set is cleared.
TEST(StaleSystemProxy, ClearsOnlyWhatThisProgramRecordedAsSet) {
  struct Case {
    const char* name;
    std::optional<bool> recorded;  // the preference "system_proxy"; none: never written
    QString clean_error;
    bool ok;
    int cleans;
    bool recorded_after;
  };
  // Only a recorded true leads to a clear. When the clear fails the record stays true, so a later
  // start can still see that there is something to undo.
  const Case cases[] = {
      {"left_set_by_a_killed_run", true, {}, true, 1, false},
      {"never_set", std::nullopt, {}, true, 0, false},
      {"recorded_off", false, {}, true, 0, false},
      {"clear_refused_keeps_the_record", true, QStringLiteral("gsettings did not finish"), false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("preferences.ini"));
    {
      // The inner scope destroys this store before another opens the same file, so the value has
      // to arrive by way of the disk, as it does between two runs.
      PreferencesStore store(file, std::make_unique<MemoryCredentialStore>());
      ASSERT_TRUE(QCoro::waitFor(store.load()));
      if (c.recorded) {
        ASSERT_TRUE(QCoro::waitFor(store.set(QStringLiteral("system_proxy"), *c.recorded)));
      }
    }
    PreferencesStore store(file, std::make_unique<MemoryCredentialStore>());
    ASSERT_TRUE(QCoro::waitFor(store.load()));
    FakeSystemProxy proxy;
    // The fake starts with a proxy set in every case, so an unwanted clear would show in its
    // ports.
    proxy.ports[SystemProxy::Kind::http] = 7896;
    proxy.clean_error = c.clean_error;
    EXPECT_EQ(QCoro::waitFor(StaleSystemProxy::clear(store, proxy)), c.ok);
    EXPECT_EQ(proxy.cleans, c.cleans);
    // Empty only after a clear that succeeded: the refused case counts one clean yet keeps its
    // port.
    EXPECT_EQ(proxy.ports.isEmpty(), c.cleans == 1 && c.ok);
    EXPECT_EQ(store.get_bool(QStringLiteral("system_proxy"), false), c.recorded_after);
  }
}

}  // namespace
}  // namespace tavro
