#pragma once

#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tavro {

// Settings with a built-in default that the command line ("--name VALUE" or
// "--name=VALUE") or an environment variable overrides, in that order. Built
// once by the entry; services find it in the ServiceRegistry.
class FixedSettings {
 public:
  struct Setting {
    QString name;
    QString variable;
    QString fallback;
    QString description;
  };

  // `arguments` excludes the program name; arguments that are not settings
  // (toolkit options, "--help", "--version") are kept in `rest()`.
  explicit FixedSettings(const QStringList& arguments = {},
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

  static const QList<Setting>& table();

  QString value(const QString& name) const;
  // A comma list, trimmed, empty items dropped.
  QStringList list(const QString& name) const;
  // 0 when the value is not a number.
  int integer(const QString& name) const;

  QStringList bootstrap_urls() const { return list(QStringLiteral("bootstrap-urls")); }
  QStringList version_urls() const { return list(QStringLiteral("version-urls")); }
  QString bootstrap_token() const { return value(QStringLiteral("bootstrap-token")); }
  QString avatar_url() const { return value(QStringLiteral("avatar-url")); }
  QString latency_test_url() const { return value(QStringLiteral("latency-test-url")); }
  QByteArray user_agent() const { return value(QStringLiteral("user-agent")).toUtf8(); }
  quint16 controller_port() const { return static_cast<quint16>(integer(QStringLiteral("controller-port"))); }

  // Problems with the command line or the values ("--controller-port" without
  // a value, a port out of range); the entry refuses to start when there are any.
  const QStringList& errors() const { return errors_; }
  const QStringList& rest() const { return rest_; }

  // The "--help" text: every option with its variable and default.
  static QString help_text();

 private:
  QHash<QString, QString> values_;
  QStringList errors_;
  QStringList rest_;
};

}  // namespace tavro
