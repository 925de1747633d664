/*
 * Exercises a preferences store against a real INI file in a temporary directory and a credential
 * store held in memory. Ordinary keys live in the file, while the token goes to the credential
 * store and is kept out of what the store writes to the file. A test builds a store over the file,
 * drives its coroutine calls to completion with QCoro::waitFor, then checks the getters, the file
 * or the credential store. Getters answer from memory at once, so they give fallbacks until a load
 * has succeeded.
 */
#include "base/preferences_store.hpp"
#include "tests/support/memory_credential_store.hpp"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tavro::CredentialRead;
using tavro::CredentialStore;
using tavro::MemoryCredentialStore;
using tavro::PreferencesStore;

// Answers after a turn of the event loop, so that two loads overlap, and
// counts the reads.
class SlowCredentialStore final : public CredentialStore {
 public:
  // The counter belongs to the test and must outlive this store, which holds only a pointer to it.
  explicit SlowCredentialStore(int* reads) : reads_(reads) {}
  QCoro::Task<CredentialRead> read(const QString&) override {
    ++*reads_;
    QTimer timer;
    timer.start(10);
    // Suspends for about 10 ms, which leaves the first load unfinished while the test starts the
    // second.
    co_await timer;
    co_return CredentialRead{QStringLiteral("slow-token"), false};
  }
  QCoro::Task<bool> write(const QString&, const QString&) override { co_return true; }

 private:
  int* reads_;
};

class PreferencesStoreTest : public ::testing::Test {
 protected:
  QString file() const { return dir.filePath(QStringLiteral("preferences.ini")); }

  // The QSettings destructor flushes its changes, so the file is on disk when this returns.
  void write_file(const QHash<QString, QVariant>& values) {
    QSettings settings(file(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it) settings.setValue(it.key(), it.value());
  }

  QStringList file_keys() const { return QSettings(file(), QSettings::IniFormat).allKeys(); }

  // A store over the test file; `memory` (when given) watches its credential store.
  std::unique_ptr<PreferencesStore> make_store(MemoryCredentialStore** memory = nullptr, bool reachable = true) {
    auto credentials = std::make_unique<MemoryCredentialStore>();
    credentials->set_reachable(reachable);
    // Taken before the move below; the pointer is usable only while the returned store, which owns
    // the object, lives.
    if (memory) *memory = credentials.get();
    return std::make_unique<PreferencesStore>(file(), std::move(credentials));
  }

  QTemporaryDir dir;
};

TEST_F(PreferencesStoreTest, EveryKindReadsItsFallbackUntilLoaded) {
  write_file({{"lan", "en_US"},
              {"dark_theme", true},
              {"http-port", 2000},
              {"ratio", 0.5},
              {"hosts", QStringList{"a", "b"}}});
  auto store = make_store();

  // The getter runs once before and once after the load, so it must ask the store afresh each
  // time.
  struct Case {
    const char* kind;
    std::function<QVariant()> get;
    QVariant fallback;
    QVariant stored;
  };
  const std::vector<Case> cases = {
      {"text", [&] { return QVariant(store->get_text("lan", "zz")); }, "zz", "en_US"},
      {"absent text", [&] { return QVariant(store->get_text("lan").value_or("<absent>")); }, "<absent>", "en_US"},
      {"bool", [&] { return QVariant(store->get_bool("dark_theme", false)); }, false, true},
      {"int", [&] { return QVariant(store->get_int("http-port", 12346)); }, qint64(12346), qint64(2000)},
      {"real", [&] { return QVariant(store->get_real("ratio", 2.5)); }, 2.5, 0.5},
      {"list", [&] { return QVariant(store->get_list("hosts", {"x"})); }, QStringList{"x"}, QStringList{"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.get(), c.fallback) << c.kind << " before load";
  ASSERT_TRUE(QCoro::waitFor(store->load()));
  EXPECT_TRUE(store->is_loaded());
  for (const auto& c : cases) EXPECT_EQ(c.get(), c.stored) << c.kind << " after load";
  // Absent keys keep their defaults: the port keys nobody writes.
  EXPECT_EQ(store->get_int("socks-port", 12347), 12347);
  EXPECT_EQ(store->get_int("mixed-port", 7896), 7896);
}

// Numbers and lists can be loaded from the file, but set takes only text and booleans. A refused
// value must leave no trace in memory or in the file.
TEST_F(PreferencesStoreTest, SetStoresOnlyTextAndTruthValues) {
  auto store = make_store();
  const std::vector<std::pair<const char*, QVariant>> refused = {
      {"absent value", QVariant()}, {"integer", 5}, {"real", 1.5}, {"list", QStringList{"a"}}};
  for (const auto& [kind, value] : refused) {
    EXPECT_FALSE(QCoro::waitFor(store->set("key", value))) << kind;
    EXPECT_FALSE(store->get_text("key").has_value()) << kind;
  }
  EXPECT_TRUE(store->is_loaded());  // set waited for the load
  EXPECT_TRUE(file_keys().isEmpty());

  EXPECT_TRUE(QCoro::waitFor(store->set("yaml", QStringLiteral("velk.yaml"))));
  EXPECT_TRUE(QCoro::waitFor(store->set("system_proxy", true)));
  EXPECT_EQ(store->get_text("yaml", ""), "velk.yaml");
  EXPECT_TRUE(store->get_bool("system_proxy", false));

  // A fresh store over the same file sees what was written, typed as asked.
  auto again = make_store();
  ASSERT_TRUE(QCoro::waitFor(again->load()));
  EXPECT_EQ(again->get_text("yaml", ""), "velk.yaml");
  EXPECT_TRUE(again->get_bool("system_proxy", false));
  // Written through a temporary file that replaced the old one: nothing left over.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"preferences.ini"});
}

TEST_F(PreferencesStoreTest, SetIsSeenAtOnceBeforeTheWriteCompletes) {
  auto store = make_store();
  ASSERT_TRUE(QCoro::waitFor(store->load()));
  // QCoro tasks start running when called, so with the load already done, set changes the value in
  // memory before it hands back the task.
  auto pending = store->set("dark_theme", true);
  EXPECT_TRUE(store->get_bool("dark_theme", false));
  EXPECT_TRUE(QCoro::waitFor(pending));
}

TEST_F(PreferencesStoreTest, EmptyTokenReadsAsEmptyAndStaysOutOfTheFile) {
  MemoryCredentialStore* memory = nullptr;
  auto store = make_store(&memory);
  EXPECT_TRUE(QCoro::waitFor(store->set("token", QStringLiteral("secret-token"))));
  EXPECT_EQ(memory->values().value("token"), "secret-token");
  // A null QString is stored as an empty token, not treated as a removal: the optional below has a
  // value and the "<absent>" default goes unused.
  EXPECT_TRUE(QCoro::waitFor(store->set("token", QString())));
  ASSERT_TRUE(store->get_text("token").has_value());
  EXPECT_EQ(*store->get_text("token"), "");
  EXPECT_EQ(memory->values().value("token", "<absent>"), "");
  EXPECT_FALSE(file_keys().contains("token"));
  QFile raw(file());
  // The file need not exist, since nothing but the token was set.
  if (raw.open(QIODevice::ReadOnly)) {
    EXPECT_FALSE(raw.readAll().contains("secret-token"));
  }
}

// The load itself does the move: it hands the token to the credential store and drops that key
// from the file, leaving lan behind.
TEST_F(PreferencesStoreTest, PlainFileTokenMovesIntoTheCredentialStore) {
  write_file({{"token", "old-token"}, {"lan", "zh_CN"}});
  MemoryCredentialStore* memory = nullptr;
  auto store = make_store(&memory);
  ASSERT_TRUE(QCoro::waitFor(store->load()));
  EXPECT_EQ(store->get_text("token", ""), "old-token");
  EXPECT_EQ(memory->values().value("token"), "old-token");
  EXPECT_EQ(file_keys(), QStringList{"lan"});
}

TEST_F(PreferencesStoreTest, UnreachableCredentialStoreKeepsTheTokenInMemoryOnly) {
  // Nothing stored anywhere: starts signed out.
  auto store = make_store(nullptr, false);
  ASSERT_TRUE(QCoro::waitFor(store->load()));
  EXPECT_FALSE(store->get_text("token").has_value());
  // False reports that the credential store did not take the token, yet the value in memory has
  // changed, so false does not mean that nothing happened.
  EXPECT_FALSE(QCoro::waitFor(store->set("token", QStringLiteral("fresh-token"))));
  EXPECT_EQ(store->get_text("token", ""), "fresh-token");
  EXPECT_FALSE(file_keys().contains("token"));

  // An old plain-file token stays where it is until it can be moved, and a
  // newer token replaces it in memory without being written in clear.
  write_file({{"token", "old-token"}});
  auto migrating = make_store(nullptr, false);
  ASSERT_TRUE(QCoro::waitFor(migrating->load()));
  EXPECT_EQ(migrating->get_text("token", ""), "old-token");
  EXPECT_TRUE(file_keys().contains("token"));
  // Clearing the token must delete the old plain-file copy even though the credential store is
  // unreachable, or the next load would bring old-token back.
  EXPECT_FALSE(QCoro::waitFor(migrating->set("token", QString())));
  EXPECT_EQ(migrating->get_text("token", "<absent>"), "");
  EXPECT_FALSE(file_keys().contains("token"));
}

// Both tasks start before either is awaited. The second load must share the read the first is
// waiting in, and the third, made after completion, must succeed without another: three loads, one
// read.
TEST_F(PreferencesStoreTest, OverlappingLoadsReadOnce) {
  int reads = 0;
  PreferencesStore store(file(), std::make_unique<SlowCredentialStore>(&reads));
  auto first = store.load();
  auto second = store.load();
  EXPECT_FALSE(store.is_loaded());
  EXPECT_TRUE(QCoro::waitFor(first));
  EXPECT_TRUE(QCoro::waitFor(second));
  EXPECT_TRUE(QCoro::waitFor(store.load()));
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(store.get_text("token", ""), "slow-token");
}

TEST_F(PreferencesStoreTest, FailedLoadLeavesTheStoreUnloadedAndRetries) {
  // A directory where the file should be cannot be read as settings.
  ASSERT_TRUE(QDir().mkpath(file()));
  auto store = make_store();
  EXPECT_FALSE(QCoro::waitFor(store->load()));
  EXPECT_FALSE(store->is_loaded());
  // set needs a loaded store and refuses the change when loading fails, so the value does not
  // reach memory either. With an unreachable credential store, by contrast, the new token is kept
  // in memory.
  EXPECT_FALSE(QCoro::waitFor(store->set("lan", QStringLiteral("en_US"))));
  EXPECT_EQ(store->get_text("lan", "fallback"), "fallback");

  // With the directory gone there is no file at all, which counts as empty preferences and not as
  // a failed load.
  ASSERT_TRUE(QDir().rmdir(file()));
  EXPECT_TRUE(QCoro::waitFor(store->load()));
  EXPECT_TRUE(store->is_loaded());
}

}  // namespace

namespace {

// Both stray names are the settings file's name plus a dot and six letters or digits. The kept
// ones each break that pattern: bak is too short, Ab12Cd.txt has more after it, and
// other.ini.Ab12Cd starts with another file's name.
TEST_F(PreferencesStoreTest, LoadRemovesCopiesLeftByAnInterruptedWriteAndKeepsOtherFiles) {
  write_file({{"lan", QStringLiteral("en_US")}});
  const QStringList stray = {QStringLiteral("preferences.ini.Ab12Cd"), QStringLiteral("preferences.ini.zzzzzz")};
  const QStringList kept = {QStringLiteral("preferences.ini.bak"), QStringLiteral("preferences.ini.Ab12Cd.txt"),
                            QStringLiteral("other.ini.Ab12Cd")};
  for (const QString& name : stray + kept) {
    QFile copy(dir.filePath(name));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("token=secret-token\n");
  }
  auto store = make_store();
  ASSERT_TRUE(QCoro::waitFor(store->load()));
  for (const QString& name : stray) EXPECT_FALSE(QFile::exists(dir.filePath(name))) << name.toStdString();
  for (const QString& name : kept) EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString();
  EXPECT_EQ(store->get_text("lan", ""), "en_US");
}

// With a umask of 0 the system strips no permission bits, so 0600 has to come from the store
// itself. The umask belongs to the whole process, hence the saved value put back at the end.
TEST_F(PreferencesStoreTest, WrittenFileIsOwnerOnlyWhateverTheUmask) {
  // The file a write leaves is its temporary copy renamed, so its mode is the
  // mode every copy had on disk.
  const mode_t before = ::umask(0);
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "file existed" : "new file");
    QFile::remove(file());
    if (existed) {
      write_file({{"lan", QStringLiteral("en_US")}});
      // Set explicitly so that a write which carried the old file's mode over to the new one would
      // fail the 0600 check.
      QFile(file()).setPermissions(QFileDevice::Permissions(0x6666));
    }
    auto store = make_store();
    ASSERT_TRUE(QCoro::waitFor(store->load()));
    ASSERT_TRUE(QCoro::waitFor(store->set("theme", QStringLiteral("dark"))));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  ::umask(before);
}

}  // namespace
