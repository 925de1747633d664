#include "shell/single_instance.hpp"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using tavro::SingleInstance;

TEST(SingleInstanceTest, SecondLaunchAsksTheRunningOneToShowItself) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("s"));
  SingleInstance running(path);
  EXPECT_FALSE(running.ask_running_instance(200)) << "nobody runs yet";
  ASSERT_TRUE(running.listen());
  QSignalSpy reopened(&running, &SingleInstance::reopen_requested);

  // The second launch blocks on the socket, so it runs beside the event loop.
  std::atomic<bool> answered = false;
  std::atomic<bool> done = false;
  QThread* launch = QThread::create([&] {
    SingleInstance second(path);
    answered = second.ask_running_instance(2000);
    done = true;
  });
  launch->start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
  launch->wait();
  delete launch;
  EXPECT_TRUE(answered);
  EXPECT_TRUE(QTest::qWaitFor([&] { return reopened.size() == 1; }, 2000));
}

TEST(SingleInstanceTest, FileLeftByACrashedRunIsReplaced) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("s"));
  {
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  SingleInstance instance(path);
  EXPECT_FALSE(instance.ask_running_instance(200));
  EXPECT_TRUE(instance.listen());
}

}  // namespace
