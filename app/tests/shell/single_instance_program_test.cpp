#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The real program, twice, in one throw-away home.
class SingleInstanceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = qEnvironmentVariable("TAVRO_BINARY_DIR") + QStringLiteral("/bin/tavro-pro");
    ASSERT_TRUE(QFileInfo(program_).isExecutable()) << "tavro-pro not built at " << program_.toStdString();
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("HOME"), home_.path());
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    env_.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
    const QString runtime = home_.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No client address may leave loopback.
    for (const char* variable : {"TAVRO_BOOTSTRAP_URLS", "TAVRO_VERSION_URLS", "TAVRO_AVATAR_URL", "TAVRO_LATENCY_TEST_URL"}) {
      env_.insert(QString::fromLatin1(variable), QStringLiteral("http://127.0.0.1:9"));
    }
  }

  void TearDown() override {
    for (auto& process : running_) {
      process->terminate();
      if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(3000);
      }
    }
  }

  // Starts the program and waits until its start-up has finished.
  QProcess* start_client(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env_);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program_, arguments);
    QByteArray output;
    while (!output.contains("Start-up finished") && process->waitForReadyRead(10000)) output += process->readAll();
    EXPECT_TRUE(output.contains("Start-up finished")) << output.toStdString();
    running_.push_back(std::move(process));
    return running_.back().get();
  }

  QTemporaryDir home_;
  QString program_;
  QProcessEnvironment env_;
  std::vector<std::unique_ptr<QProcess>> running_;
};

TEST_F(SingleInstanceProgramTest, SecondLaunchHandsOverUnlessANewInstanceIsAsked) {
  QProcess* first = start_client({});
  ASSERT_EQ(first->state(), QProcess::Running);

  QProcess second;
  second.setProcessEnvironment(env_);
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(program_, {});
  ASSERT_TRUE(second.waitForFinished(10000)) << "the second launch must end at once";
  const QByteArray output = second.readAll();
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(second.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("already running")) << output.toStdString();
  EXPECT_EQ(first->state(), QProcess::Running);

  QProcess* another = start_client({QStringLiteral("--new-instance")});
  EXPECT_EQ(another->state(), QProcess::Running);
}

}  // namespace
