#include "dev_panel.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tavro-dev-panel"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("A local provider panel for Tavro Pro."));
  parser.addHelpOption();
  const QCommandLineOption port({QStringLiteral("port")}, QStringLiteral("Port on 127.0.0.1; 0 picks a free one."),
                                QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption data_dir({QStringLiteral("data-dir")}, QStringLiteral("Where the accounts file lives."),
                                    QStringLiteral("DIR"));
  const QCommandLineOption node({QStringLiteral("node")},
                                QStringLiteral("A proxy entry in YAML flow form for the profile (repeatable)."),
                                QStringLiteral("ENTRY"));
  const QCommandLineOption nodes_file({QStringLiteral("nodes-file")},
                                      QStringLiteral("A file of proxy entries, one in YAML flow form a line; keeps "
                                                     "node passwords out of the process list."),
                                      QStringLiteral("FILE"));
  const QCommandLineOption path_form({QStringLiteral("path-form-subscription")},
                                     QStringLiteral("Hand out profile addresses with the token in the path (/s/TOKEN)."));
  const QCommandLineOption demo_email({QStringLiteral("demo-email")}, QStringLiteral("Demo account address."),
                                      QStringLiteral("E"), QStringLiteral("demo@tavro.test"));
  const QCommandLineOption demo_password({QStringLiteral("demo-password")}, QStringLiteral("Demo account password."),
                                         QStringLiteral("P"), QStringLiteral("tavro-demo"));
  const QCommandLineOption invite({QStringLiteral("invite-code")}, QStringLiteral("An accepted invite code (repeatable)."),
                                  QStringLiteral("CODE"));
  const QCommandLineOption invite_required({QStringLiteral("invite-required")},
                                           QStringLiteral("Refuse registrations without an invite code."));
  const QCommandLineOption bootstrap_token({QStringLiteral("bootstrap-token")},
                                           QStringLiteral("Require this \"skt\" on bootstrap and version requests."),
                                           QStringLiteral("T"));
  const QCommandLineOption newest({QStringLiteral("newest-version")}, QStringLiteral("Version the version answer offers."),
                                  QStringLiteral("V"), QStringLiteral("1.0.0"));
  const QCommandLineOption mixed_port({QStringLiteral("mixed-port")}, QStringLiteral("mixed-port of the profile."),
                                      QStringLiteral("N"), QStringLiteral("7890"));
  const QCommandLineOption delay({QStringLiteral("delay-ms")}, QStringLiteral("Delay every answer."),
                                 QStringLiteral("MS"), QStringLiteral("0"));
  const QCommandLineOption fail({QStringLiteral("fail")}, QStringLiteral("Answer PATH with status 500 (repeatable)."),
                                QStringLiteral("PATH"));
  const QCommandLineOption garbage({QStringLiteral("garbage")}, QStringLiteral("Answer PATH with an HTML page (repeatable)."),
                                   QStringLiteral("PATH"));
  const QCommandLineOption hang({QStringLiteral("hang")}, QStringLiteral("Never answer PATH (repeatable)."),
                                QStringLiteral("PATH"));
  const QCommandLineOption profile_fault({QStringLiteral("profile-fault")},
                                         QStringLiteral("Break the profile route: 500, truncated or stall (half sent, then held open)."),
                                         QStringLiteral("KIND"));
  parser.addOptions({port, data_dir, node, nodes_file, path_form, demo_email, demo_password, invite, invite_required, bootstrap_token,
                     newest, mixed_port, delay, fail, garbage, hang, profile_fault});
  parser.process(app);

  QTextStream err(stderr);
  bool port_ok = false;
  const uint port_value = parser.value(port).toUInt(&port_ok);
  if (!port_ok || port_value > 65535) {
    err << "tavro-dev-panel: --port must be a number from 0 to 65535\n";
    return 2;
  }
  const QString fault = parser.value(profile_fault);
  if (!fault.isEmpty() && fault != QLatin1String("500") && fault != QLatin1String("truncated") &&
      fault != QLatin1String("stall")) {
    err << "tavro-dev-panel: --profile-fault must be 500, truncated or stall\n";
    return 2;
  }

  tavro::DevPanelOptions options;
  options.data_dir = parser.isSet(data_dir)
                         ? parser.value(data_dir)
                         : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/tavro-dev-panel");
  options.nodes = parser.values(node);
  if (parser.isSet(nodes_file)) {
    QFile file(parser.value(nodes_file));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
      err << "tavro-dev-panel: cannot read " << file.fileName() << ": " << file.errorString() << '\n';
      return 2;
    }
    for (const QByteArray& raw : file.readAll().split('\n')) {
      const QString line = QString::fromUtf8(raw).trimmed();
      if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) {
        options.nodes.append(line);
      }
    }
  }
  options.path_form_subscription = parser.isSet(path_form);
  options.demo_email = parser.value(demo_email);
  options.demo_password = parser.value(demo_password);
  if (parser.isSet(invite)) {
    options.invite_codes = parser.values(invite);
  }
  options.invite_required = parser.isSet(invite_required);
  options.bootstrap_token = parser.value(bootstrap_token);
  options.newest_version = parser.value(newest);
  options.mixed_port = parser.value(mixed_port).toInt();
  options.delay_ms = parser.value(delay).toInt();
  options.fail_paths = parser.values(fail);
  options.garbage_paths = parser.values(garbage);
  options.hang_paths = parser.values(hang);
  options.profile_fault = fault;
  options.log_requests = true;

  tavro::DevPanel panel(options);
  QString error;
  if (!panel.start(QHostAddress::LocalHost, quint16(port_value), &error)) {
    err << "tavro-dev-panel: " << error << '\n';
    return 1;
  }
  QTextStream out(stdout);
  out << "base URL: " << panel.base_url() << '\n';
  out << "demo account: " << options.demo_email << " / " << options.demo_password << '\n';
  out << "data directory: " << options.data_dir << '\n';
  out.flush();
  return app.exec();
}
