// SIGKILL in the middle of a preferences write: the next start finds the
// settings of the last finished write (or the one in flight, whole), never a
// torn or empty file, no stray copy of it, and its own writes do not wait on
// the dead writer.

#include "base/preferences_store.hpp"
#include "tests/support/memory_credential_store.hpp"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

TEST(Crash, KilledDuringPreferencesWritesLeavesTheLastGoodSettings) {
  const QString program = qEnvironmentVariable("TAVRO_BINARY_DIR") + "/bin/tavro_preferences_writer";
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << "not built: " << program.toStdString();
  QTemporaryDir dir;
  const QString file = dir.filePath("preferences.ini");
  // Kills after a different number of rounds each time, so they land at
  // different points of a write.
  for (int kill_after : {1, 3, 7, 12, 20}) {
    SCOPED_TRACE("killed after round " + std::to_string(kill_after));
    QProcess writer;
    writer.start(program, {file});
    ASSERT_TRUE(writer.waitForStarted());
    qint64 finished = 0, seen = 0;
    QByteArray out;
    while (seen < kill_after && writer.waitForReadyRead(10000)) {
      out += writer.readAllStandardOutput();
      const auto lines = out.split('\n');
      for (const auto& line : lines)
        if (line.startsWith("wrote ")) finished = std::max(finished, line.mid(6).toLongLong());
      seen = lines.size() - 1;
    }
    writer.kill();  // SIGKILL: no chance to finish the write in flight
    writer.waitForFinished();
    // A write that blocks (on a lock left by the killed writer) shows here.
    ASSERT_GT(finished, 0) << "the writer never finished a round: "
                           << writer.readAllStandardError().toStdString();

    tavro::PreferencesStore store(file, std::make_unique<tavro::MemoryCredentialStore>());
    ASSERT_TRUE(QCoro::waitFor(store.load()));
    // A copy linked but not yet renamed when the kill came is gone too.
    EXPECT_EQ(QDir(dir.path()).entryList({"preferences.ini.??????"}, QDir::Files), QStringList{});
    const qint64 round = store.get_int(QStringLiteral("round"), -1);
    EXPECT_GE(round, finished);
    EXPECT_LE(round, finished + 1);
    // The filler is written after the round: this round's or the one before, whole.
    const QString filler = store.get_text(QStringLiteral("filler"), QString());
    const bool whole = filler == QString::number(round).repeated(20000) ||
                       filler == QString::number(round - 1).repeated(20000);
    EXPECT_TRUE(whole) << "filler of " << filler.size() << " characters after round " << round;
  }
}

}  // namespace
