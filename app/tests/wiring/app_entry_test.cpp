#include "wiring/app_entry.hpp"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(AppEntry, RecognisesTheTitleBarProcess) {
  const std::vector<std::pair<QStringList, bool>> cases = {
      {{"web_view_title_bar", "3"}, true},
      {{"web_view_title_bar", "12", "extra"}, true},
      {{"web_view_title_bar", "abc"}, false},
      {{"web_view_title_bar"}, false},
      {{"3", "web_view_title_bar"}, false},
      {{}, false},
  };
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(tavro::is_title_bar_process(arguments), expected) << arguments.join(' ').toStdString();
  }
}

// Runs the real program in a throw-away home.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = qEnvironmentVariable("TAVRO_BINARY_DIR") + "/bin/tavro-pro";
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "tavro-pro not built at " << program.toStdString();
    env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    // Every address the client reaches points at a closed loopback port: the
    // tests stay off the network and fail fast.
    for (const char* variable : {"TAVRO_BOOTSTRAP_URLS", "TAVRO_VERSION_URLS", "TAVRO_AVATAR_URL",
                                 "TAVRO_LATENCY_TEST_URL"}) {
      env.insert(variable, "http://127.0.0.1:1");
    }
    // Coroutines still waiting on a request when the event loop ends are never
    // resumed; the process exit reclaims them, which LeakSanitizer would report.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
  }

  struct Outcome {
    int status = -1;
    QString out;
    QString err;
  };

  Outcome run(const QStringList& arguments, int timeout_ms = 10000) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(timeout_ms)) {
      process.kill();
      process.waitForFinished();
      return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
  }

  bool home_is_empty() const { return QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot); }

  QTemporaryDir home;
  QString program;
  QProcessEnvironment env;
};

TEST_F(ProgramTest, AnswersAtOnceWithoutTheUi) {
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  struct Case {
    QStringList arguments;
    int status;
    QString out;
    QString err;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, "Tavro Pro 1.", ""},
      {{"--help"}, 0, "TAVRO_BOOTSTRAP_URLS", ""},
      {{"web_view_title_bar", "7"}, 0, "", ""},
      {{"--controller-port"}, 2, "", "--controller-port needs a value"},
      {{"web_view_title_bar", "x"}, 1, "", "no graphical display"},
  };
  for (const auto& c : cases) {
    const auto outcome = run(c.arguments);
    const std::string name = c.arguments.join(' ').toStdString();
    EXPECT_EQ(outcome.status, c.status) << name;
    EXPECT_TRUE(outcome.out.contains(c.out)) << name << ": " << outcome.out.toStdString();
    EXPECT_TRUE(outcome.err.contains(c.err)) << name << ": " << outcome.err.toStdString();
    // Nothing read or written: no preferences, no log.
    EXPECT_TRUE(home_is_empty()) << name;
  }
}

TEST_F(ProgramTest, StartsWhenTheTitleBarArgumentIsNotANumberAndQuitsCleanlyOnSigterm) {
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, {"web_view_title_bar", "not-a-number"});
  ASSERT_TRUE(process.waitForStarted());
  QString output;
  while (!output.contains("Start-up finished") && process.state() == QProcess::Running &&
         process.waitForReadyRead(10000)) {
    output += QString::fromUtf8(process.readAll());
  }
  EXPECT_TRUE(output.contains("Start-up finished")) << output.toStdString();

  process.terminate();  // SIGTERM, as a session ending sends it
  const bool finished = process.waitForFinished(5000);
  if (!finished) {
    process.kill();
    process.waitForFinished();
  }
  output += QString::fromUtf8(process.readAll());
  ASSERT_TRUE(finished) << output.toStdString();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_TRUE(output.contains("Exiting with status 0")) << output.toStdString();
  EXPECT_TRUE(QFileInfo::exists(home.filePath("data/tavro-pro/logs/tavro.log")));
}

// The program's own start-up, read from its log: every step in its place,
// the core's skipped while nobody is signed in.
TEST_F(ProgramTest, RunsItsStartUpStepsInOrder) {
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, {"--new-instance"});
  ASSERT_TRUE(process.waitForStarted());
  QString output;
  while (!output.contains("Start-up finished") && process.state() == QProcess::Running &&
         process.waitForReadyRead(30000)) {
    output += QString::fromUtf8(process.readAll());
  }
  process.terminate();
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
  }
  output += QString::fromUtf8(process.readAll());
  ASSERT_TRUE(output.contains("Start-up finished")) << output.toStdString();

  // The steps are debug lines: the log file has them, the terminal only info and up.
  QFile log(home.filePath("data/tavro-pro/logs/tavro.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString logged = QString::fromUtf8(log.readAll());
  QStringList steps;
  static const QRegularExpression step(R"re(Start-up step( skipped)?: \\?"([^"\\]+)\\?")re");
  for (auto match = step.globalMatch(logged); match.hasNext();) {
    const auto found = match.next();
    steps << (found.captured(1).isEmpty() ? found.captured(2) : "(skipped) " + found.captured(2));
  }
  const QStringList expected = {
      "PreferencesStore",     "Stale system proxy", "NotificationService", "PanelConnection",
      "AccountService",       "is_signed_in",       "(skipped) CoreService", "PlansService",
      "LaunchAtLoginService", "ThemeController",    "RootView",            "Window and tray"};
  EXPECT_EQ(steps, expected) << logged.toStdString();
}

TEST_F(ProgramTest, FailingStepStopsTheStartAndWaitsOnItsErrorWindow) {
  // A directory where the preferences file belongs cannot be loaded.
  ASSERT_TRUE(QDir().mkpath(home.filePath("config/tavro-pro/preferences.ini")));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, {"--new-instance"});
  ASSERT_TRUE(process.waitForStarted());
  QString output;
  while (!output.contains("Start-up step failed") && process.state() == QProcess::Running &&
         process.waitForReadyRead(10000)) {
    output += QString::fromUtf8(process.readAll());
  }
  EXPECT_TRUE(output.contains("Start-up step failed: \"PreferencesStore\"")) << output.toStdString();
  // The error window keeps the process until it is closed.
  EXPECT_FALSE(process.waitForFinished(500));
  EXPECT_EQ(process.state(), QProcess::Running);
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished();
  }
  output += QString::fromUtf8(process.readAll());
  EXPECT_FALSE(output.contains("Start-up step: \"NotificationService\"")) << output.toStdString();
  EXPECT_FALSE(output.contains("Start-up finished")) << output.toStdString();
}

}  // namespace
