/*
 * Checks that the desktop's proxy setting is switched off even when the process dies without its
 * normal shutdown. The first part feeds texts to the function that edits KDE's configuration in
 * memory. The second part starts a child process that installs the signal handlers, sets the GNOME
 * and KDE proxy and then ends in one of several violent ways; the parent checks how the child
 * ended and reads both settings back. GNOME's setting belongs to the user's session and not to the
 * test, so a lock is held around its use.
 */
#include "platform/linux/emergency_proxy_reset.hpp"
#include "platform/linux/gnome_kde_system_proxy.hpp"
#include "shell/termination_signals.hpp"

#include "gsettings_lock.hpp"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Widens the accepted ways to die in the exit check further down.
#define TAVRO_SANITIZED true
#else
#define TAVRO_SANITIZED false
#endif

namespace tavro {
namespace {

// The text before and after the edit, and whether the function must report a change. Where changed
// is false, both texts are the same.
struct KdeCase {
  const char* name;
  std::string before;
  std::string after;
  bool changed;
};

// googletest finds this overload by argument type and prints the case's name instead of dumping
// the whole struct.
void PrintTo(const KdeCase& c, std::ostream* os) { *os << c.name; }

class KdeSwitchOff : public testing::TestWithParam<KdeCase> {};

// The function gets a bare pointer and a length and edits in place, so the text can neither grow
// nor shrink. One digit is exchanged for another, which is why a value such as 12 is left as it
// is.
TEST_P(KdeSwitchOff, TurnsOnlyTheProxySectionsTypeToZero) {
  std::string text = GetParam().before;
  EXPECT_EQ(EmergencyProxyReset::switch_off_kde(text.data(), text.size()), GetParam().changed);
  EXPECT_EQ(text, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, KdeSwitchOff,
    testing::Values(
        KdeCase{"On", "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 7896\n",
                "[Proxy Settings]\nProxyType=0\nhttpProxy=http://127.0.0.1 7896\n", true},
        KdeCase{"SpacesAndCrlf", "[Proxy Settings]\r\n  ProxyType = 2\r\n", "[Proxy Settings]\r\n  ProxyType = 0\r\n", true},
        KdeCase{"LastLineWithoutNewline", "[A]\nX=1\n[Proxy Settings]\nProxyType=1", "[A]\nX=1\n[Proxy Settings]\nProxyType=0",
                true},
        KdeCase{"OtherSectionsKept", "[Other]\nProxyType=1\n[Proxy Settings]\nProxyType=1\n[Next]\nProxyType=3\n",
                "[Other]\nProxyType=1\n[Proxy Settings]\nProxyType=0\n[Next]\nProxyType=3\n", true},
        KdeCase{"AlreadyOff", "[Proxy Settings]\nProxyType=0\n", "[Proxy Settings]\nProxyType=0\n", false},
        KdeCase{"NoSection", "ProxyType=1\n", "ProxyType=1\n", false},
        KdeCase{"LongerKeyNotTouched", "[Proxy Settings]\nProxyTypeX=1\n", "[Proxy Settings]\nProxyTypeX=1\n", false},
        KdeCase{"NotOneDigit", "[Proxy Settings]\nProxyType=12\n", "[Proxy Settings]\nProxyType=12\n", false}),
    [](const testing::TestParamInfo<KdeCase>& info) { return std::string(info.param.name); });

// Ways a process ends without its normal shutdown, each in a child process
// that set the real GNOME and KDE proxy first.
struct DeathCase {
  const char* name;
  // The lambdas in the table capture nothing, so they convert to plain function pointers; a
  // capturing one would not compile here.
  void (*die)();
  bool by_signal;  // else by exit status
  int number;      // the signal, or the exit status
};

void throw_error() { throw std::runtime_error("nobody catches this"); }
// Being volatile, the pointer has to be read at run time, so the compiler cannot see that the
// noexcept function below always throws.
void (*volatile thrower)() = &throw_error;
// An exception leaving a noexcept function ends in std::terminate, as an uncaught one does.
void throw_uncaught() noexcept { thrower(); }
// pause() returns once a signal handler has run, so a single call would let the child carry on.
// The loop leaves the ending to the handlers or to their deadline.
[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

const DeathCase death_cases[] = {
    {"Abort", [] { std::abort(); }, true, SIGABRT},
    {"UncaughtException", [] { throw_uncaught(); }, true, SIGABRT},
    {"QFatal", [] { qFatal("fatal error for the test"); }, true, SIGABRT},
    {"BadAccess", [] { ::raise(SIGSEGV); }, true, SIGSEGV},
    {"SecondSignal", [] {
       ::raise(SIGTERM);
       ::raise(SIGTERM);
       // Not meant to be reached: the second SIGTERM should already have ended the process with
       // 128 + 15 = 143.
       sleep_forever();
     }, false, 128 + SIGTERM},
    // No event loop takes the first signal: the deadline ends the process.
    {"DeadlinePassed", [] {
       ::raise(SIGHUP);
       // Keeps the process alive without an event loop until the deadline ends it with 128 + 1 =
       // 129.
       sleep_forever();
     }, false, 128 + SIGHUP},
};

void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.name; }

const QString schema = QStringLiteral("org.gnome.system.proxy");

// Waits at most five seconds and returns the trimmed output. Texts come back in the tool's own
// notation, so the mode is compared with 'none' including its quotes, while a port is a bare
// number.
QString gsettings(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("gsettings"), args);
  p.waitForFinished(5000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class AbnormalEnd : public testing::TestWithParam<DeathCase> {};

TEST_P(AbnormalEnd, SwitchesGnomeAndKdeOff) {
  // In this style the child is a fresh run of the test program that repeats this test up to
  // EXPECT_EXIT, so everything above that point happens in both processes and must give the same
  // result in each.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fixed path: the death test's child runs this test again from its start.
  const QString kioslaverc =
      QDir::home().filePath(QStringLiteral("emergency-%1-kioslaverc").arg(QLatin1String(GetParam().name)));
  {
    QFile file(kioslaverc);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nX=1\n\n[Proxy Settings]\nProxyType=0\n");
  }
  // Cleared first, so the port read back proves this child set it.
  const int port = 20001 + int(std::string_view(GetParam().name).size());
  // Only the parent takes the lock and resets the settings. It keeps the lock until the test
  // returns, so it covers the child's whole life as well as the reading back.
  std::unique_ptr<GsettingsLock> lock;
  if (!testing::internal::InDeathTestChild()) {
    lock = std::make_unique<GsettingsLock>();
    gsettings({QStringLiteral("set"), schema, QStringLiteral("mode"), QStringLiteral("none")});
    gsettings({QStringLiteral("set"), schema + QStringLiteral(".http"), QStringLiteral("port"), QStringLiteral("0")});
  }

  // The handlers are in place before the proxy is set, so there is no moment with a proxy and no
  // one to clear it. Status 90 means that the proxy could not be set; it matches none of the
  // expected endings, so that case fails instead of passing for the wrong reason.
  EXPECT_EXIT(
      {
        TerminationSignals handlers(&SystemProxy::clean_proxy_now);
        GnomeKdeSystemProxy proxy(kioslaverc, false);
        if (!QCoro::waitFor(proxy.set_proxy(SystemProxy::Kind::http, port)).isEmpty()) ::_exit(90);
        GetParam().die();
      },
      [](int status) {
        // Runs in the parent on the raw wait status, where death by signal and a normal exit have
        // to be told apart before either number is read.
        const DeathCase& c = GetParam();
        // Under AddressSanitizer the fault is reported first and ends in its abort.
        const bool sanitizer_abort = TAVRO_SANITIZED && WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
        return c.by_signal ? WIFSIGNALED(status) && (WTERMSIG(status) == c.number || sanitizer_abort)
                           : WIFEXITED(status) && WEXITSTATUS(status) == c.number;
      },
      "");

  // The port is 20001 plus the length of the case's name, 20006 for "Abort", so parent and child
  // arrive at the same number without passing it along. The emergency reset changes only the mode,
  // so the port is still there to be read.
  EXPECT_EQ(gsettings({QStringLiteral("get"), schema + QStringLiteral(".http"), QStringLiteral("port")}), QString::number(port))
      << "the child never set the proxy";
  EXPECT_EQ(gsettings({QStringLiteral("get"), schema, QStringLiteral("mode")}), QStringLiteral("'none'"));
  QFile file(kioslaverc);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The httpProxy line proves that the child had written the KDE file too, and ProxyType is back
  // at 0 beside it.
  EXPECT_EQ(file.readAll().toStdString(),
            "[General]\nX=1\n\n[Proxy Settings]\nProxyType=0\nhttpProxy=http://127.0.0.1 " + std::to_string(port) + "\n");
  // No helper file may stay behind next to the configuration.
  EXPECT_FALSE(QFile::exists(kioslaverc + QStringLiteral(".tavro-off")));
}

INSTANTIATE_TEST_SUITE_P(Ways, AbnormalEnd, testing::ValuesIn(death_cases),
                         [](const testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro
