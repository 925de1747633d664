#include "base/fixed_settings.hpp"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using tavro::FixedSettings;

QProcessEnvironment environment(const QList<QPair<QString, QString>>& values) {
  QProcessEnvironment env;
  for (const auto& [name, value] : values) env.insert(name, value);
  return env;
}

TEST(FixedSettings, BuiltInDefaults) {
  const FixedSettings settings({}, QProcessEnvironment());
  const QStringList hosts = {"https://api1.tavro.example", "https://api2.tavro.example",
                             "https://api3.tavro.example"};
  EXPECT_EQ(settings.bootstrap_urls(), hosts);
  EXPECT_EQ(settings.version_urls(), hosts);
  EXPECT_EQ(settings.bootstrap_token().size(), 30);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]+$")).match(settings.bootstrap_token()).hasMatch());
  EXPECT_EQ(settings.avatar_url(), "https://avatar.tavro.example");
  EXPECT_EQ(settings.latency_test_url(), "https://www.gstatic.com/generate_204");
  EXPECT_EQ(settings.controller_port(), 22345);
  EXPECT_EQ(settings.user_agent(), "clash");
  EXPECT_TRUE(settings.errors().isEmpty());
}

TEST(FixedSettings, CommandLineBeatsEnvironmentBeatsDefault) {
  struct Case {
    const char* name;
    QStringList arguments;
    QList<QPair<QString, QString>> env;
    QString expected_port;
    QStringList expected_rest;
  };
  const std::vector<Case> cases = {
      {"default", {}, {}, "22345", {}},
      {"environment", {}, {{"TAVRO_CONTROLLER_PORT", "4000"}}, "4000", {}},
      {"option with separate value", {"--controller-port", "5000"}, {{"TAVRO_CONTROLLER_PORT", "4000"}}, "5000", {}},
      {"option with =", {"--controller-port=6000"}, {{"TAVRO_CONTROLLER_PORT", "4000"}}, "6000", {}},
      {"last option wins", {"--controller-port=6000", "--controller-port", "7000"}, {}, "7000", {}},
      {"other arguments kept", {"-platform", "offscreen", "--controller-port=6000", "--help"}, {}, "6000",
       {"-platform", "offscreen", "--help"}},
  };
  for (const auto& c : cases) {
    const FixedSettings settings(c.arguments, environment(c.env));
    EXPECT_EQ(settings.value("controller-port"), c.expected_port) << c.name;
    EXPECT_EQ(settings.rest(), c.expected_rest) << c.name;
    EXPECT_TRUE(settings.errors().isEmpty()) << c.name;
  }
}

TEST(FixedSettings, ListsAreTrimmedCommaLists) {
  const FixedSettings settings({"--bootstrap-urls", " http://127.0.0.1:8080 ,, http://127.0.0.1:8081 "},
                               environment({{"TAVRO_VERSION_URLS", "http://localhost:1"}}));
  EXPECT_EQ(settings.bootstrap_urls(), (QStringList{"http://127.0.0.1:8080", "http://127.0.0.1:8081"}));
  EXPECT_EQ(settings.version_urls(), QStringList{"http://localhost:1"});
}

TEST(FixedSettings, RefusesBadValues) {
  const std::vector<QStringList> cases = {
      {"--controller-port"},
      {"--controller-port", "0"},
      {"--controller-port=70000"},
      {"--controller-port=abc"},
      {"--bootstrap-urls="},
      {"--version-urls=ftp://example.org"},
      {"--latency-test-url=not a url"},
      {"--user-agent="},
      {"--user-agent", "gate/1\r\nX-Injected: 1"},
  };
  for (const auto& arguments : cases) {
    EXPECT_FALSE(FixedSettings(arguments, QProcessEnvironment()).errors().isEmpty()) << arguments.join(' ').toStdString();
  }
}

TEST(FixedSettings, HelpNamesEveryOptionItsVariableAndDefault) {
  const QString help = FixedSettings::help_text();
  for (const auto& setting : FixedSettings::table()) {
    EXPECT_TRUE(help.contains("--" + setting.name)) << setting.name.toStdString();
    EXPECT_TRUE(help.contains(setting.variable)) << setting.name.toStdString();
    if (setting.name != "bootstrap-token") {
      EXPECT_TRUE(help.contains(setting.fallback)) << setting.name.toStdString();
    }
  }
  EXPECT_FALSE(help.contains(FixedSettings({}, QProcessEnvironment()).bootstrap_token()));
}

}  // namespace
