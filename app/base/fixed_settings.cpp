/*
 * Resolves each setting from three sources and checks the result before the getters are used. The
 * table drives the flow: the constructor fills values_ with the environment value or the fallback
 * of each entry, then lets the command line overwrite it, so an option beats a variable and a
 * variable beats the default. Checks run last, on the merged values, and collect their messages in
 * errors_ instead of stopping at the first. The getters look values up by name, so a name must
 * match the table exactly.
 */
#include "base/fixed_settings.hpp"

#include "base/preference_keys.hpp"

#include <QUrl>

namespace tavro {

namespace {

const QString kHosts = QStringLiteral("https://api1.tavro.example,https://api2.tavro.example,https://api3.tavro.example");

// The pointer stays valid after the return because table() hands out one static list; null means
// the name is not a setting.
const FixedSettings::Setting* setting_named(const QString& name) {
  for (const auto& setting : FixedSettings::table()) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

}  // namespace

// A new entry gains its option, variable and help text without further code, but a check of its
// value has to be added to the constructor.
const QList<FixedSettings::Setting>& FixedSettings::table() {
  static const QList<Setting> settings = {
      {QStringLiteral("bootstrap-urls"), QStringLiteral("TAVRO_BOOTSTRAP_URLS"), kHosts,
       QStringLiteral("bootstrap endpoints that name the panel (comma list)")},
      {QStringLiteral("version-urls"), QStringLiteral("TAVRO_VERSION_URLS"), kHosts,
       QStringLiteral("endpoints that answer the newest client version (comma list)")},
      {QStringLiteral("bootstrap-token"), QStringLiteral("TAVRO_BOOTSTRAP_TOKEN"),
       QStringLiteral("BdXBGwqwVon0jyXCKKxuTJ2JFML0X0"),
       QStringLiteral("access token sent to the bootstrap and version endpoints")},
      {QStringLiteral("avatar-url"), QStringLiteral("TAVRO_AVATAR_URL"), QStringLiteral("https://avatar.tavro.example"),
       QStringLiteral("avatar-rendering service")},
      {QStringLiteral("latency-test-url"), QStringLiteral("TAVRO_LATENCY_TEST_URL"),
       preference_defaults::latency_test_url(), QStringLiteral("address used to measure node latency")},
      {QStringLiteral("user-agent"), QStringLiteral("TAVRO_USER_AGENT"), QStringLiteral("clash"),
       QStringLiteral("User-Agent of the subscription profile request")},
      {QStringLiteral("controller-port"), QStringLiteral("TAVRO_CONTROLLER_PORT"),
       QString::number(preference_defaults::controller_port),
       QStringLiteral("port of the engine's local controller")},
  };
  return settings;
}

FixedSettings::FixedSettings(const QStringList& arguments, const QProcessEnvironment& environment) {
  for (const auto& setting : table()) {
    // The fallback applies only when the variable is unset; one that is set but empty yields an
    // empty value.
    values_.insert(setting.name, environment.value(setting.variable, setting.fallback));
  }

  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!argument.startsWith(QStringLiteral("--"))) {
      rest_ << argument;
      continue;
    }
    const qsizetype equals = argument.indexOf(u'=');
    // In "--controller-port=9000" the '=' is at index 17, so mid(2, 15) gives "controller-port";
    // without '=' the length -1 takes the rest.
    const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
    if (!setting_named(name)) {
      rest_ << argument;
      continue;
    }
    if (equals >= 0) {
      // Only the first '=' splits, so an address ending in "?a=b" keeps its query whole.
      values_.insert(name, argument.mid(equals + 1));
    } else if (i + 1 < arguments.size()) {
      values_.insert(name, arguments[++i]);
    } else {
      errors_ << QStringLiteral("--%1 needs a value").arg(name);
    }
  }

  for (const QString& name : {QStringLiteral("bootstrap-urls"), QStringLiteral("version-urls")}) {
    const QStringList urls = list(name);
    if (urls.isEmpty()) errors_ << QStringLiteral("%1 is empty").arg(name);
    for (const auto& url : urls) {
      const QUrl parsed(url, QUrl::StrictMode);
      if (!parsed.isValid() || (parsed.scheme() != u"http" && parsed.scheme() != u"https")) {
        errors_ << QStringLiteral("%1: \"%2\" is not an http(s) address").arg(name, url);
      }
    }
  }
  for (const QString& name : {QStringLiteral("avatar-url"), QStringLiteral("latency-test-url")}) {
    const QUrl parsed(value(name), QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != u"http" && parsed.scheme() != u"https")) {
      errors_ << QStringLiteral("%1: \"%2\" is not an http(s) address").arg(name, value(name));
    }
  }
  // Sent as a header line: a line break would start a header of its own.
  const QString agent = value(QStringLiteral("user-agent"));
  if (agent.trimmed().isEmpty() || agent.contains(u'\r') || agent.contains(u'\n')) {
    // simplified() turns line breaks into spaces, which keeps the message on one line.
    errors_ << QStringLiteral("user-agent: \"%1\" is empty or holds a line break").arg(agent.simplified());
  }
  const int port = integer(QStringLiteral("controller-port"));
  // integer() gives 0 for text that is no number, so one range test covers both cases. The upper
  // bound also matters to the quint16 cast in controller_port(), where 70000 would become 4464.
  if (port < 1 || port > 65535) {
    errors_ << QStringLiteral("controller-port: \"%1\" is not a port (1-65535)").arg(value(QStringLiteral("controller-port")));
  }
}

// An unknown name gives an empty string, not an error.
QString FixedSettings::value(const QString& name) const { return values_.value(name); }

QStringList FixedSettings::list(const QString& name) const {
  QStringList items;
  // "a, ,b" gives "a" and "b"; a lone "," gives an empty list, which the constructor reports for
  // the two address lists.
  for (const auto& item : value(name).split(u',')) {
    const QString trimmed = item.trimmed();
    if (!trimmed.isEmpty()) items << trimmed;
  }
  return items;
}

int FixedSettings::integer(const QString& name) const {
  bool ok = false;
  // A number too large for int fails the conversion too and so gives 0.
  const int number = value(name).trimmed().toInt(&ok);
  return ok ? number : 0;
}

QString FixedSettings::help_text() {
  QString text = QStringLiteral(
      "Usage: tavro-pro [options]\n"
      "Tavro Pro, a tray client for a subscription proxy service.\n\n"
      "Options:\n"
      "  --help                 show this text and exit\n"
      "  --version              show the version and exit\n"
      "  --new-instance         start another client even when one is running\n"
      "  --hidden               start in the tray without showing the window (signed in)\n"
      "                         (otherwise the running one shows its window)\n");
  for (const auto& setting : table()) {
    // The token's default is replaced by a marker so that the help output does not print it.
    text += QStringLiteral("  --%1 VALUE\n      %2\n      environment: %3\n      default: %4\n")
                .arg(setting.name, setting.description, setting.variable,
                     setting.name == u"bootstrap-token" ? QStringLiteral("(built in)") : setting.fallback);
  }
  return text;
}

}  // namespace tavro
