#include "platform/linux/xdg_autostart.hpp"
#include "shell/launch_at_login_service.hpp"
#include "tests/support/fake_launch_at_login.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

using tavro::XdgAutostart;

void write_entry(const QString& config_dir, const QByteArray& text) {
  QDir().mkpath(config_dir + QStringLiteral("/autostart"));
  QFile file(config_dir + QStringLiteral("/autostart/tavro-pro.desktop"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST(XdgAutostartTest, ReadsTheEntryTheDesktopWouldRun) {
  struct Case {
    const char* name;
    std::optional<QByteArray> user;
    std::optional<QByteArray> system;
    bool enabled;
  };
  const QByteArray plain = "[Desktop Entry]\nType=Application\nName=Tavro Pro\nExec=tavro-pro\n";
  const std::vector<Case> cases{
      {"no entry", std::nullopt, std::nullopt, false},
      {"user entry", plain, std::nullopt, true},
      {"hidden", plain + "Hidden=true\n", std::nullopt, false},
      {"switched off by GNOME", plain + "X-GNOME-Autostart-enabled=false\n", std::nullopt, false},
      {"hidden key in another group", plain + "[Desktop Action x]\nHidden=true\n", std::nullopt, true},
      {"system entry", std::nullopt, plain, true},
      {"user entry hides the system one", plain + "Hidden=True\n", plain, false},
  };
  for (const Case& c : cases) {
    QTemporaryDir user;
    QTemporaryDir system;
    if (c.user) write_entry(user.path(), *c.user);
    if (c.system) write_entry(system.path(), *c.system);
    XdgAutostart autostart({user.path(), system.path()});
    autostart.configure(QStringLiteral("Tavro Pro"), QStringLiteral("/usr/bin/tavro-pro"));
    EXPECT_EQ(autostart.is_enabled(), c.enabled) << c.name;
    EXPECT_FALSE(QFile::exists(user.path() + QStringLiteral("/autostart/tavro-pro.desktop")) && !c.user)
        << c.name << ": reading never writes an entry";
  }
}

// The entry starts the program itself, in the tray, whatever its path holds:
// the characters the Exec key reserves are escaped and "%" is no field code.
TEST(XdgAutostartTest, WrittenEntryStartsTheProgramHidden) {
  struct Case {
    const char* name;
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"plain", "/usr/bin/tavro-pro", R"(Exec="/usr/bin/tavro-pro" --hidden)"},
      {"space", "/opt/Tavro Pro/tavro-pro", R"(Exec="/opt/Tavro Pro/tavro-pro" --hidden)"},
      // The file's own string escapes come first: each quoting backslash is written twice.
      {"reserved characters", "/home/a$b/`q`/\"x\"/tavro", R"(Exec="/home/a\\$b/\\`q\\`/\\"x\\"/tavro" --hidden)"},
      {"backslash", "/home/a\\b/tavro", R"(Exec="/home/a\\\\b/tavro" --hidden)"},
      {"percent", "/home/100%/tavro", R"(Exec="/home/100%%/tavro" --hidden)"},
  };
  for (const Case& c : cases) {
    QTemporaryDir user;
    XdgAutostart autostart({user.path()});
    autostart.configure(QStringLiteral("Tavro Pro"), QString::fromUtf8(c.path));
    ASSERT_TRUE(autostart.set_enabled(true)) << c.name;
    EXPECT_TRUE(autostart.is_enabled()) << c.name;
    QFile file(user.path() + QStringLiteral("/autostart/tavro-pro.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    EXPECT_TRUE(lines.contains(QString::fromUtf8(c.exec))) << c.name << ": " << lines.join(u'|').toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("[Desktop Entry]")) << c.name;
    file.close();
    ASSERT_TRUE(autostart.set_enabled(false)) << c.name;
    EXPECT_FALSE(file.exists()) << c.name;
    EXPECT_FALSE(autostart.is_enabled()) << c.name;
  }
}

TEST(LaunchAtLoginServiceTest, RecordsTheFacilityStateWithTheAppName) {
  auto facility = std::make_unique<tavro::FakeLaunchAtLogin>(true);
  auto* fake = facility.get();
  auto service = QCoro::waitFor(tavro::LaunchAtLoginService::create(std::move(facility)));
  ASSERT_TRUE(service);
  EXPECT_TRUE(service->enabled());
  EXPECT_EQ(fake->name, QStringLiteral("Tavro Pro"));
  EXPECT_FALSE(fake->path.isEmpty());
}

}  // namespace
