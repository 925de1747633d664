#pragma once

#include "account_book.hpp"
#include "profile_builder.hpp"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavro {

struct DevPanelAnswer {
  int status = 200;
  QByteArray content_type = QByteArrayLiteral("application/json");
  QByteArray body;
  // Announce the whole body, send half of it, then close the connection.
  bool truncate = false;
  // Announce the whole body, send half of it, then hold the connection open
  // and send nothing more (a download caught mid-transfer).
  bool stall = false;
};

struct DevPanelOptions {
  QString data_dir;
  // Proxy entries in YAML flow form for the subscription profile.
  QStringList nodes;
  QString demo_email = QStringLiteral("demo@tavro.test");
  QString demo_password = QStringLiteral("tavro-demo");
  QStringList invite_codes = {QStringLiteral("TAVRO-2026")};
  bool invite_required = false;
  // When set, bootstrap and version requests must carry it as "skt".
  QString bootstrap_token;
  QString newest_version = QStringLiteral("1.0.0");
  int mixed_port = 7890;
  // One line per request on standard output: method, path (no query), status.
  bool log_requests = false;
  // How many of the latest requests requests() keeps.
  int request_history = 1000;
  // Hands out the profile address with the token in the path ("/s/TOKEN")
  // rather than in the query; both forms are served either way.
  bool path_form_subscription = false;
  qint64 session_lifetime = AccountBook::default_session_lifetime;
  // Injected for tests; empty means the system clock and PBKDF2.
  AccountBook::Clock clock;
  AccountBook::Hasher hasher;

  // Faults for tests and demos.
  int delay_ms = 0;
  QStringList fail_paths;     // answered 500 with a failure envelope
  QStringList garbage_paths;  // answered 200 with an HTML page
  QStringList hang_paths;     // accepted and never answered
  QString profile_fault;      // "", "500", "truncated" or "stall"
};

// A local provider panel: bootstrap and version answers, the JSON API, the
// subscription profile with its rule providers, and a small web front end.
// The tool and the tests' in-process panel both run this class.
class DevPanel : public QObject {
  Q_OBJECT

 public:
  struct Request {
    QString method;
    QString path;
    QString query;
    QByteArray body;
    QByteArray authorization;
  };

  explicit DevPanel(DevPanelOptions options, QObject* parent = nullptr);
  ~DevPanel() override;

  // Loads the accounts, creates the demo account when missing, and listens.
  bool start(const QHostAddress& address, quint16 port, QString* error);

  QString base_url() const;
  quint16 port() const { return port_; }
  DevPanelOptions& options() { return options_; }
  AccountBook& accounts() { return *accounts_; }

  // Answers `path` with `answer` instead of its route, until cleared.
  void set_canned_answer(const QString& path, DevPanelAnswer answer);
  void clear_canned_answers() { canned_.clear(); }

  // The latest requests, oldest first, at most options().request_history.
  const QList<Request>& requests() const { return requests_; }
  int count(const QString& path) const;

  // The answer of one route, without any socket.
  DevPanelAnswer answer(const QString& path, const Request& request);

 private:
  using Handler = DevPanelAnswer (DevPanel::*)(const Request&);

  void add_route(const QString& path, QHttpServerRequest::Method method, Handler handler);
  void serve(const QHttpServerRequest& request, QHttpServerResponder&& responder, Handler handler);
  void serve_unrouted(const QHttpServerRequest& request, QHttpServerResponder&& responder);
  // The sign-in with its password hash worked out on the thread pool.
  void serve_login(const Request& request, QHttpServerResponder&& responder);
  void deliver(const Request& request, const DevPanelAnswer& reply, QHttpServerResponder&& responder);
  Request record(const QHttpServerRequest& request);

  DevPanelAnswer pro_info(const Request& request);
  DevPanelAnswer version_info(const Request& request);
  DevPanelAnswer login(const Request& request);
  DevPanelAnswer logout(const Request& request);
  DevPanelAnswer register_account(const Request& request);
  DevPanelAnswer user_info(const Request& request);
  DevPanelAnswer subscription(const Request& request);
  DevPanelAnswer notices(const Request& request);
  DevPanelAnswer comm_config(const Request& request);
  DevPanelAnswer plans(const Request& request);
  DevPanelAnswer tickets(const Request& request);
  DevPanelAnswer traffic_log(const Request& request);
  DevPanelAnswer orders(const Request& request);
  DevPanelAnswer profile(const Request& request);
  DevPanelAnswer rule_provider(const Request& request);
  DevPanelAnswer web_page(const Request& request);
  DevPanelAnswer no_content(const Request& request);

  // The signed-in account, or the 401/403 failure to answer.
  const AccountBook::Account* authorised(const Request& request, DevPanelAnswer& refusal) const;
  bool bootstrap_allowed(const Request& request) const;
  // The address and password of a sign-in body, or the refusal to answer.
  std::optional<std::pair<QString, QString>> sign_in_fields(const Request& request, DevPanelAnswer& refusal) const;
  DevPanelAnswer signed_in(const AccountBook::Account* account);
  QString subscription_address(const AccountBook::Account& account) const;
  nlohmann::ordered_json plan_list() const;
  nlohmann::ordered_json plan(std::optional<qint64> id) const;

  static DevPanelAnswer data(const nlohmann::ordered_json& payload);
  static DevPanelAnswer fail(int status, const QString& message);

  DevPanelOptions options_;
  std::optional<ProfileBuilder> profile_builder_;
  std::unique_ptr<AccountBook> accounts_;
  QHttpServer server_;
  quint16 port_ = 0;
  QHash<QString, Handler> handlers_;
  QHash<QString, QHttpServerRequest::Method> methods_;
  QHash<QString, DevPanelAnswer> canned_;
  QList<Request> requests_;
  // Requests kept unanswered on purpose; dropped with the panel.
  std::vector<std::unique_ptr<QHttpServerResponder>> hung_;
};

}  // namespace tavro
