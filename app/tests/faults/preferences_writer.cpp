// A host that does nothing but write preferences, for tests that kill it
// with SIGKILL mid-write: tavro_preferences_writer FILE. Each round stores
// "round" and a large "filler" made of the round number, then prints
// "wrote N" once both are in the file.

#include "base/preferences_store.hpp"
#include "tests/support/memory_credential_store.hpp"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  tavro::PreferencesStore store(QString::fromLocal8Bit(argv[1]), std::make_unique<tavro::MemoryCredentialStore>());
  if (!QCoro::waitFor(store.load())) return 1;
  const qint64 first = store.get_int(QStringLiteral("round"), 0) + 1;
  for (qint64 round = first;; ++round) {
    const QString text = QString::number(round);
    if (!QCoro::waitFor(store.set(QStringLiteral("round"), text))) return 1;
    if (!QCoro::waitFor(store.set(QStringLiteral("filler"), text.repeated(20000)))) return 1;
    std::printf("wrote %lld\n", static_cast<long long>(round));
    std::fflush(stdout);
  }
}
