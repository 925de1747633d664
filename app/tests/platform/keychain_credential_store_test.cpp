#include "base/keychain_credential_store.hpp"
#include "base/preferences_store.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using tavro::KeychainCredentialStore;
using tavro::PreferencesStore;

// Talks to the Secret Service of the test's D-Bus session (scripts/test starts
// an unlocked gnome-keyring there). Each test uses its own service name.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "needs a D-Bus session with gnome-keyring-daemon: run through scripts/test";
  }

  QString service = "Tavro Pro test " + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

TEST_F(KeychainTest, WritesAndReadsBack) {
  KeychainCredentialStore store(service);
  const auto missing = QCoro::waitFor(store.read("token"));
  EXPECT_FALSE(missing.failed);
  EXPECT_FALSE(missing.value.has_value());

  ASSERT_TRUE(QCoro::waitFor(store.write("token", "kc-token-1")));
  ASSERT_TRUE(QCoro::waitFor(store.write("token", "kc-token-2")));
  const auto read = QCoro::waitFor(KeychainCredentialStore(service).read("token"));
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.value.value_or("<absent>"), "kc-token-2");
}

TEST_F(KeychainTest, PlainFileTokenMigratesIntoTheKeyring) {
  QTemporaryDir dir;
  const QString file = dir.filePath("preferences.ini");
  {
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue("token", "plain-token");
    settings.setValue("dark_theme", true);
  }

  PreferencesStore store(file, std::make_unique<KeychainCredentialStore>(service));
  ASSERT_TRUE(QCoro::waitFor(store.load()));
  EXPECT_EQ(store.get_text("token", ""), "plain-token");
  EXPECT_EQ(QSettings(file, QSettings::IniFormat).allKeys(), QStringList{"dark_theme"});

  // The next start finds it in the keyring only.
  const auto read = QCoro::waitFor(KeychainCredentialStore(service).read("token"));
  EXPECT_EQ(read.value.value_or("<absent>"), "plain-token");
  PreferencesStore next(file, std::make_unique<KeychainCredentialStore>(service));
  ASSERT_TRUE(QCoro::waitFor(next.load()));
  EXPECT_EQ(next.get_text("token", ""), "plain-token");
  EXPECT_TRUE(next.get_bool("dark_theme", false));
}

// Test processes run side by side in one keyring, each under an organisation
// of its own: the process-wide store's token must land in that
// organisation's entry, never in the one the installed client reads.
TEST_F(KeychainTest, ProcessStoreKeepsItsTokenUnderItsOrganisation) {
  auto& store = PreferencesStore::instance();
  ASSERT_TRUE(QCoro::waitFor(store.load()));
  const QString token = "own-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  ASSERT_TRUE(QCoro::waitFor(store.set("token", token)));
  const QString own = "Tavro Pro (" + QCoreApplication::organizationName() + ")";
  EXPECT_EQ(QCoro::waitFor(KeychainCredentialStore(own).read("token")).value.value_or("<absent>"), token);
  EXPECT_NE(QCoro::waitFor(KeychainCredentialStore().read("token")).value.value_or("<absent>"), token);
  EXPECT_TRUE(QCoro::waitFor(store.set("token", "")));
}

}  // namespace
