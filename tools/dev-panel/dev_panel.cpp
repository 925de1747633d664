/*
 * Runs a local HTTP panel that answers a client's bootstrap, sign-in, account and subscription
 * requests from an account file and fixed data, and can be told to misbehave on chosen paths.
 * start() builds the profile builder and the account book before registering routes and listening,
 * since the handlers use both. A routed request goes through serve(), which records it, lets
 * answer() pick a canned reply, a fault or a handler, and passes the result to deliver() for
 * writing. Sign-in leaves that path so that its password hash runs on the thread pool. Requests
 * that match no route arrive at serve_unrouted(), which refuses a wrong method or falls back to
 * serve().
 */
#include "dev_panel.hpp"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>

namespace tavro {

namespace {

using Json = nlohmann::ordered_json;

// The LL suffix makes the product 64-bit; 100 * kGiB is far beyond what a 32-bit int holds.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
// In seconds, to match currentSecsSinceEpoch().
constexpr qint64 kDay = 24 * 3600;

const QString kLoginPath = QStringLiteral("/api/v1/passport/auth/login");
// The profile address with the token in the path: "/s/TOKEN".
const QString kPathFormPrefix = QStringLiteral("/s/");

// Names the method for the request history, the log and the Allow header. Routes are registered
// for Get and Post only, so "OTHER" can show up in the history and the log but not in Allow.
const char* method_name(QHttpServerRequest::Method method) {
  switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    default: return "OTHER";
  }
}

// nlohmann's dump() throws on strings that are not valid UTF-8, which is why QString values go
// through text() before they enter a Json. The ordered Json type writes keys in the order they
// were inserted.
QByteArray dump(const Json& value) {
  return QByteArray::fromStdString(value.dump());
}

std::string text(const QString& value) {
  return value.toStdString();
}

// The script sends the stored token as it is, without a "Bearer " prefix, which authorised()
// accepts. The outcome also goes into the document title, for example "Tavro dev panel #/ no
// token", so it can be read without looking into the page. A failed fetch is shown as an invalid
// token too.
const char kWebPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Tavro dev panel</title></head>
<body>
<h1>Tavro dev panel</h1>
<p>Page: <code id="page"></code></p>
<p>Sign-in: <strong id="auth">checking</strong></p>
<script>
const page = location.hash || '#/';
document.getElementById('page').textContent = page;
const token = localStorage.getItem('authorization');
const show = (state) => { document.getElementById('auth').textContent = state; document.title = 'Tavro dev panel ' + page + ' ' + state; };
if (!token) {
  show('no token');
} else {
  fetch('/api/v1/user/info', {headers: {'Authorization': token}})
    .then((r) => show(r.ok ? 'valid token' : 'invalid token'))
    .catch(() => show('invalid token'));
}
</script>
</body></html>
)";

}  // namespace

// Only stores the options. accounts_ stays null until start() creates it, so accounts() must not
// be called before that. The fault, logging and invite options are read while requests are
// handled, so changes made through options() take effect at once; nodes, the data directory, the
// clock, the hasher and the session lifetime are read by start() alone.
DevPanel::DevPanel(DevPanelOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

DevPanel::~DevPanel() = default;

// port_ is 0 until start() is listening, so the addresses built from this, in the bootstrap
// answer, the profile and the subscription link, are usable only afterwards.
QString DevPanel::base_url() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

// Counts within the kept history only: once record() has dropped old requests, they no longer
// count. The path must match exactly, without the query.
int DevPanel::count(const QString& path) const {
  int n = 0;
  for (const Request& request : requests_) {
    n += request.path == path ? 1 : 0;
  }
  return n;
}

// A second answer for the same path replaces the first. The path needs no registered route,
// because serve_unrouted() passes unknown paths on to answer(), which looks here first.
void DevPanel::set_canned_answer(const QString& path, DevPanelAnswer answer) {
  canned_.insert(path, std::move(answer));
}

// Stops at the first step that fails, with the reason in *error, which must therefore point to a
// string.
bool DevPanel::start(const QHostAddress& address, quint16 port, QString* error) {
  profile_builder_ = ProfileBuilder::from_entries(options_.nodes, error);
  if (!profile_builder_) {
    return false;
  }
  // mkpath() also succeeds when the directory already exists, so a later start reuses the accounts
  // stored there.
  if (options_.data_dir.isEmpty() || !QDir().mkpath(options_.data_dir)) {
    *error = QStringLiteral("cannot use the data directory \"%1\"").arg(options_.data_dir);
    return false;
  }
  accounts_ = std::make_unique<AccountBook>(QDir(options_.data_dir).filePath(QStringLiteral("accounts.json")),
                                            options_.clock, options_.session_lifetime, options_.hasher);
  if (!accounts_->load(error)) {
    return false;
  }
  // Runs after load(), so a demo account saved by an earlier run is found and keeps its data. An
  // empty demo_email means no demo account is created.
  if (!options_.demo_email.isEmpty() && accounts_->find(options_.demo_email) == nullptr) {
    AccountBook::Account demo;
    // Refers to the "Standard" offer in plan_list(), whose 100 GiB match the allowance set below.
    demo.plan_id = 2;
    demo.transfer_enable = 100 * kGiB;
    demo.upload = 1288490188;    // about 1.2 GiB
    demo.download = 9234179686;  // about 8.6 GiB
    demo.expired_at = QDateTime::currentSecsSinceEpoch() + 30 * kDay;
    demo.reset_day = 12;
    if (const auto refused = accounts_->create(options_.demo_email, options_.demo_password, demo)) {
      *error = *refused;
      return false;
    }
  }

  using Method = QHttpServerRequest::Method;
  add_route(QStringLiteral("/api/pro_info"), Method::Get, &DevPanel::pro_info);
  add_route(QStringLiteral("/api/pro_version_info"), Method::Get, &DevPanel::version_info);
  add_route(kLoginPath, Method::Post, &DevPanel::login);
  add_route(QStringLiteral("/api/v1/passport/auth/logout"), Method::Post, &DevPanel::logout);
  add_route(QStringLiteral("/api/v1/passport/auth/register"), Method::Post, &DevPanel::register_account);
  add_route(QStringLiteral("/api/v1/user/info"), Method::Get, &DevPanel::user_info);
  add_route(QStringLiteral("/api/v1/user/getSubscribe"), Method::Get, &DevPanel::subscription);
  add_route(QStringLiteral("/api/v1/user/notice/fetch"), Method::Get, &DevPanel::notices);
  add_route(QStringLiteral("/api/v1/user/comm/config"), Method::Get, &DevPanel::comm_config);
  add_route(QStringLiteral("/api/v1/user/plan/fetch"), Method::Get, &DevPanel::plans);
  add_route(QStringLiteral("/api/v1/user/ticket/fetch"), Method::Get, &DevPanel::tickets);
  add_route(QStringLiteral("/api/v1/user/stat/getTrafficLog"), Method::Get, &DevPanel::traffic_log);
  add_route(QStringLiteral("/api/v1/user/order/fetch"), Method::Get, &DevPanel::orders);
  add_route(QStringLiteral("/api/v1/client/subscribe"), Method::Get, &DevPanel::profile);
  // One route per rule provider name; rule_provider() later recovers the name from the path, so
  // the "/rules/NAME.yaml" shape has to stay the same in both places.
  for (const QString& name : ProfileBuilder::rule_provider_names()) {
    add_route(QStringLiteral("/rules/%1.yaml").arg(name), Method::Get, &DevPanel::rule_provider);
  }
  add_route(QStringLiteral("/generate_204"), Method::Get, &DevPanel::no_content);
  add_route(QStringLiteral("/"), Method::Get, &DevPanel::web_page);
  // Called when no route fits both path and method: for unknown paths, for known paths with
  // another method, and for path-form profile addresses, which have no route of their own.
  server_.setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    serve_unrouted(request, std::move(responder));
  });

  // Port 0 lets the system pick a free port. listen() returns the port really in use, or 0 on
  // failure, so the result is kept rather than the argument.
  port_ = server_.listen(address, port);
  if (port_ == 0) {
    *error = QStringLiteral("cannot listen on %1 port %2").arg(address.toString()).arg(port);
    return false;
  }
  return true;
}

// Registers the route in three places that must agree: handlers_ lets answer() find it without a
// socket, methods_ lets serve_unrouted() tell a wrong method from an unknown path, and server_
// does the real dispatch.
void DevPanel::add_route(const QString& path, QHttpServerRequest::Method method, Handler handler) {
  handlers_.insert(path, handler);
  methods_.insert(path, method);
  server_.route(path, method,
                [this, handler](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                  serve(request, std::move(responder), handler);
                });
}

// The order of the checks is the order of precedence: a canned answer beats a failure, a failure
// beats garbage, and garbage beats the real handler. `path` selects the answer, but handlers such
// as profile() read request.path, so a direct caller should fill in both.
DevPanelAnswer DevPanel::answer(const QString& path, const Request& request) {
  if (const auto canned = canned_.constFind(path); canned != canned_.constEnd()) {
    return *canned;
  }
  if (options_.fail_paths.contains(path)) {
    return fail(500, QStringLiteral("服务器内部错误"));
  }
  if (options_.garbage_paths.contains(path)) {
    return DevPanelAnswer{200, QByteArrayLiteral("text/html; charset=utf-8"),
                          QByteArrayLiteral("<html><body>502 Bad Gateway</body></html>"), false};
  }
  // Path-form addresses hold a token and cannot be listed in handlers_, so they are recognised by
  // prefix, and only after the exact lookup has failed.
  Handler handler = handlers_.value(path, nullptr);
  if (handler == nullptr && path.startsWith(kPathFormPrefix)) {
    handler = &DevPanel::profile;
  }
  if (handler == nullptr) {
    return fail(404, QStringLiteral("Not Found"));
  }
  return (this->*handler)(request);
}

// Returns a copy rather than a reference into requests_, because trimming may remove the entry
// just added, as it does when request_history is 0.
DevPanel::Request DevPanel::record(const QHttpServerRequest& http_request) {
  Request request;
  request.method = QLatin1String(method_name(http_request.method()));
  request.path = http_request.url().path();
  request.query = http_request.url().query();
  request.body = http_request.body();
  request.authorization = http_request.value(QByteArrayLiteral("Authorization"));
  requests_.append(request);
  // A panel left running for days keeps only the latest.
  if (const qsizetype over = requests_.size() - std::max(options_.request_history, 0); over > 0) {
    // Drops from the front, where the oldest are. With a limit of 1000 and 1001 entries, `over` is
    // 1 and one request goes; a negative limit counts as 0.
    requests_.remove(0, over);
  }
  return request;
}

// Decides between 405 and serve(). A POST to "/s/TOKEN" is a wrong method although no route is
// registered for it; a GET there, or an unknown path, goes on to serve(). The refusal is settled
// before canned answers and faults are looked at, so those do not apply to a wrong method.
void DevPanel::serve_unrouted(const QHttpServerRequest& http_request, QHttpServerResponder&& responder) {
  const QString path = http_request.url().path();
  const auto method = methods_.constFind(path);
  const bool path_form = path.startsWith(kPathFormPrefix);
  const bool wrong_method = method != methods_.constEnd() ||
                            (path_form && http_request.method() != QHttpServerRequest::Method::Get);
  if (!wrong_method) {
    // With a null handler serve() cannot take the sign-in branch, and answer() works out the
    // profile or the 404 from the path.
    serve(http_request, std::move(responder), nullptr);
    return;
  }
  // A route answers its own method only; any other is refused, not served.
  const Request request = record(http_request);
  // Written here directly rather than through deliver(), because it needs the additional Allow
  // header. The configured delay is therefore not applied.
  const DevPanelAnswer refusal = fail(405, QStringLiteral("Method Not Allowed"));
  if (options_.log_requests) {
    QTextStream(stdout) << request.method << ' ' << (path_form ? kPathFormPrefix + QStringLiteral("…") : path) << ' '
                        << refusal.status << Qt::endl;
  }
  const char* allowed = method != methods_.constEnd() ? method_name(*method) : "GET";
  responder.write(refusal.body,
                  {{QByteArrayLiteral("Content-Type"), refusal.content_type}, {QByteArrayLiteral("Allow"), allowed}},
                  QHttpServerResponder::StatusCode::MethodNotAllowed);
}

// The request is recorded before anything else, so one that is left hanging still shows up in
// requests() and count(). It gets no log line, since deliver() writes those.
void DevPanel::serve(const QHttpServerRequest& http_request, QHttpServerResponder&& responder,
                     Handler handler) {
  const Request request = record(http_request);
  if (options_.hang_paths.contains(request.path)) {
    // Keeping the responder unwritten leaves the client waiting; letting it go out of scope here
    // would give up the only means of answering.
    hung_.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
    return;
  }
  // Sign-in takes the thread pool way only when nothing overrides its path; otherwise it falls
  // through to answer(), which applies the canned answer or fault in its usual order.
  if (handler == &DevPanel::login && !canned_.contains(request.path) && !options_.fail_paths.contains(request.path) &&
      !options_.garbage_paths.contains(request.path)) {
    serve_login(request, std::move(responder));
    return;
  }
  deliver(request, answer(request.path, request), std::move(responder));
}

// Works in three steps: the account book prepares a check on the event loop, a pool thread
// computes the hash, and the finished signal brings the result back to the event loop, where the
// book completes the check. The account book itself is thus used on the panel's thread only.
void DevPanel::serve_login(const Request& request, QHttpServerResponder&& responder) {
  DevPanelAnswer refusal;
  const auto fields = sign_in_fields(request, refusal);
  if (!fields) {
    deliver(request, refusal, std::move(responder));
    return;
  }
  // The hash takes a good part of a second by design; the event loop keeps
  // serving other requests meanwhile.
  const AccountBook::Check check = accounts_->check(fields->first);
  auto promise = std::make_shared<QPromise<QByteArray>>();
  auto* watcher = new QFutureWatcher<QByteArray>(this);
  // The handler below is a const lambda, which could not move from a responder captured by value;
  // through the shared pointer it still can.
  auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
  // Becomes null when the socket is destroyed, which tells the handler that the client has gone
  // while the hash was being computed.
  QPointer<QTcpSocket> socket = held->socket();
  // Connected before setFuture(), so that the finished signal cannot be missed. With the panel as
  // context and as the watcher's parent, destroying the panel also drops this handler.
  connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, watcher, check, request, held, socket] {
    watcher->deleteLater();
    // result() needs a result to be present, so a future that ended without one gives an empty
    // hash instead.
    const QByteArray hash = watcher->future().resultCount() > 0 ? watcher->future().result() : QByteArray();
    // The check is completed even when the client has disconnected; only the writing depends on
    // the socket.
    const DevPanelAnswer reply = signed_in(accounts_->finish_check(check, hash));
    if (socket) {
      deliver(request, reply, std::move(*held));
    }
  });
  watcher->setFuture(promise->future());
  promise->start();
  // The worker holds copies and the shared promise but no pointer to the panel, so it can still
  // finish after the panel has been destroyed.
  QThreadPool::globalInstance()->start(
      [promise, hasher = accounts_->hasher(), password = fields->second, salt = check.salt,
       iterations = check.iterations] {
        promise->addResult(hasher(password, salt, iterations));
        promise->finish();
      });
}

// Logs the reply, then writes it in one of three ways: stalled, cut short or whole. Stall is
// tested first, so it wins over truncate and ignores delay_ms, while the other two wait for the
// delay. The log line is written before that delay.
void DevPanel::deliver(const Request& request, const DevPanelAnswer& reply, QHttpServerResponder&& responder) {
  if (options_.log_requests) {
    // The query is left out, and a path-form profile address: both carry the
    // subscription token.
    const QString shown = request.path.startsWith(kPathFormPrefix) ? kPathFormPrefix + QStringLiteral("…") : request.path;
    QTextStream(stdout) << request.method << ' ' << shown << ' ' << reply.status << Qt::endl;
  }
  if (reply.stall) {
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.content_type);
    // Announces the full size while only half follows: for a body of 1001 bytes the client is told
    // 1001 and receives 500, so it keeps waiting for the rest.
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body.left(reply.body.size() / 2));
    // Holds the half-written response for the life of the panel, so it is neither completed nor
    // closed from this side.
    hung_.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
    return;
  }
  // Captures the reply by value because a delayed send runs after deliver() has returned and the
  // caller's reply is gone.
  auto send = [reply](QHttpServerResponder& out) {
    if (reply.truncate) {
      out.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
      out.writeHeader(QByteArrayLiteral("Content-Type"), reply.content_type);
      out.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
      out.writeBody(reply.body.left(reply.body.size() / 2));
      // disconnectFromHost() lets the bytes already queued go out before closing, so the client
      // does receive the first half and then sees the connection end early.
      out.socket()->disconnectFromHost();
      return;
    }
    out.write(reply.body, {{QByteArrayLiteral("Content-Type"), reply.content_type}},
              QHttpServerResponder::StatusCode(reply.status));
  };
  if (options_.delay_ms <= 0) {
    send(responder);
    return;
  }
  // The client may go away while the answer waits; then nothing is written.
  auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
  QPointer<QTcpSocket> socket = held->socket();
  // Using the panel as context cancels the pending send if the panel is destroyed first.
  QTimer::singleShot(options_.delay_ms, this, [held, socket, send] {
    if (socket) {
      send(*held);
    }
  });
}

// Success envelope of the /api/v1 handlers: a payload of true becomes {"data":true}. The bootstrap
// and version answers do not use it.
DevPanelAnswer DevPanel::data(const Json& payload) {
  return DevPanelAnswer{200, QByteArrayLiteral("application/json"), dump(Json{{"data", payload}}), false};
}

DevPanelAnswer DevPanel::fail(int status, const QString& message) {
  return DevPanelAnswer{status, QByteArrayLiteral("application/json"),
                        dump(Json{{"status", "fail"}, {"message", text(message)}}), false};
}

// With no token configured the endpoints are open. Once one is set, a request without "skt" yields
// an empty value, which cannot equal it.
bool DevPanel::bootstrap_allowed(const Request& request) const {
  return options_.bootstrap_token.isEmpty() ||
         QUrlQuery(request.query).queryItemValue(QStringLiteral("skt")) == options_.bootstrap_token;
}

// Accepts the token bare or after "Bearer ", so "Bearer abc" and "abc" name the same session. No
// token gives 403, an unknown one 401. `refusal` is written only when the result is null, so
// callers must test the pointer first.
const AccountBook::Account* DevPanel::authorised(const Request& request, DevPanelAnswer& refusal) const {
  QByteArray token = request.authorization.trimmed();
  if (token.startsWith("Bearer ")) {
    token = token.mid(7).trimmed();
  }
  if (token.isEmpty()) {
    refusal = fail(403, QStringLiteral("未登录或登陆已过期"));
    return nullptr;
  }
  const auto* account = accounts_->account_for_token(QString::fromUtf8(token));
  if (account == nullptr) {
    refusal = fail(401, QStringLiteral("未登录或登陆已过期"));
  }
  return account;
}

// Tells the client where the API lives, as a bare {"api": ...} object.
DevPanelAnswer DevPanel::pro_info(const Request& request) {
  if (!bootstrap_allowed(request)) {
    return fail(403, QStringLiteral("forbidden"));
  }
  return DevPanelAnswer{200, QByteArrayLiteral("application/json"), dump(Json{{"api", text(base_url())}}), false};
}

DevPanelAnswer DevPanel::version_info(const Request& request) {
  if (!bootstrap_allowed(request)) {
    return fail(403, QStringLiteral("forbidden"));
  }
  Json answer = Json::object();
  for (const char* os : {"macos", "windows", "linux"}) {
    answer[os] = Json{{text(options_.newest_version),
                       text(base_url() + QStringLiteral("/download/tavro-pro-%1").arg(QLatin1String(os)))}};
  }
  return DevPanelAnswer{200, QByteArrayLiteral("application/json"), dump(answer), false};
}

std::optional<std::pair<QString, QString>> DevPanel::sign_in_fields(const Request& request,
                                                                   DevPanelAnswer& refusal) const {
  // The last argument turns exceptions off: malformed text gives a discarded value, which is not
  // an object and so ends in the 422 below.
  const Json body = Json::parse(request.body.toStdString(), nullptr, false);
  // is_object() has to come first because value() throws on anything but an object. A missing
  // field defaults to null, which fails is_string() just as a wrong type does.
  if (!body.is_object() || !body.value("email", Json()).is_string() ||
      !body.value("password", Json()).is_string()) {
    refusal = fail(422, QStringLiteral("参数错误"));
    return std::nullopt;
  }
  return std::pair{QString::fromStdString(body["email"].get<std::string>()),
                   QString::fromStdString(body["password"].get<std::string>())};
}

// Shared by login() and serve_login(), so both give the same reply. Two different tokens go out:
// "token" is the account's subscription token for the profile address, "auth_data" the newly
// issued session token for the Authorization header.
DevPanelAnswer DevPanel::signed_in(const AccountBook::Account* account) {
  if (account == nullptr) {
    return fail(400, QStringLiteral("邮箱或密码错误"));
  }
  const QString token = accounts_->issue_token(account->id);
  return data(Json{{"token", text(account->subscription_token)}, {"is_admin", 0}, {"auth_data", text(token)}});
}

// The blocking variant, reached through answer() without a socket; it hashes on the calling
// thread. serve() compares against this method's address to recognise a sign-in, so the route must
// keep pointing here.
DevPanelAnswer DevPanel::login(const Request& request) {
  DevPanelAnswer refusal;
  const auto fields = sign_in_fields(request, refusal);
  if (!fields) {
    return refusal;
  }
  return signed_in(accounts_->verify(fields->first, fields->second));
}

DevPanelAnswer DevPanel::logout(const Request& request) {
  DevPanelAnswer refusal;
  if (authorised(request, refusal) == nullptr) {
    return refusal;
  }
  // authorised() returns the account and not the token, so the header is taken apart again. The
  // steps must match those in authorised(), or a different string would be ended than the one just
  // accepted.
  QByteArray token = request.authorization.trimmed();
  if (token.startsWith("Bearer ")) {
    token = token.mid(7).trimmed();
  }
  accounts_->end_session(QString::fromUtf8(token));
  return data(true);
}

// Checks run from the body's shape through address, password and invite code to create(), and the
// first failure is the one reported. Success signs the new account in at once, with the same reply
// as signed_in().
DevPanelAnswer DevPanel::register_account(const Request& request) {
  const Json body = Json::parse(request.body.toStdString(), nullptr, false);
  if (!body.is_object() || !body.value("email", Json()).is_string() ||
      !body.value("password", Json()).is_string()) {
    return fail(422, QStringLiteral("参数错误"));
  }
  const QString email = QString::fromStdString(body["email"].get<std::string>());
  const QString password = QString::fromStdString(body["password"].get<std::string>());
  // An absent code and one that is not a string both end up empty, which counts as no code given.
  const Json invite = body.value("invite_code", Json(""));
  const QString invite_code = invite.is_string() ? QString::fromStdString(invite.get<std::string>()) : QString();

  static const QRegularExpression email_pattern(QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)"));
  if (!email_pattern.match(email).hasMatch()) {
    return fail(422, QStringLiteral("邮箱格式不正确"));
  }
  if (password.size() < 8) {
    return fail(422, QStringLiteral("密码必须大于8个字符"));
  }
  if (invite_code.isEmpty() && options_.invite_required) {
    return fail(422, QStringLiteral("必须使用邀请码才可以注册"));
  }
  // A code that is given must be in the list even when none is required. Nothing is removed from
  // the list, so a code can be used repeatedly.
  if (!invite_code.isEmpty() && !options_.invite_codes.contains(invite_code)) {
    return fail(422, QStringLiteral("邀请码无效"));
  }
  // The new account starts from the default Account values. A refusal from create() carries its
  // own message, which is passed on unchanged.
  if (const auto refused = accounts_->create(email, password, AccountBook::Account{})) {
    return fail(422, *refused);
  }
  const auto* account = accounts_->find(email);
  const QString token = accounts_->issue_token(account->id);
  return data(Json{{"token", text(account->subscription_token)}, {"is_admin", 0}, {"auth_data", text(token)}});
}

DevPanelAnswer DevPanel::user_info(const Request& request) {
  DevPanelAnswer refusal;
  const auto* a = authorised(request, refusal);
  if (a == nullptr) {
    return refusal;
  }
  // Optional fields are sent as JSON null when unset, so the keys are present either way.
  const Json optional_plan = a->plan_id ? Json(*a->plan_id) : Json(nullptr);
  return data(Json{
      {"email", text(a->email)},
      {"transfer_enable", a->transfer_enable},
      {"last_login_at", a->last_login_at ? Json(*a->last_login_at) : Json(nullptr)},
      {"created_at", a->created_at},
      {"banned", 0},
      {"remind_expire", 1},
      {"remind_traffic", 1},
      {"expired_at", a->expired_at ? Json(*a->expired_at) : Json(nullptr)},
      {"balance", 0},
      {"commission_balance", 0},
      {"plan_id", optional_plan},
      {"discount", nullptr},
      {"commission_rate", nullptr},
      {"telegram_id", nullptr},
      {"uuid", text(a->uuid)},
      // Named by a digest of the address, as avatar services do: the address
      // itself would reach every log that prints this answer.
      {"avatar_url", text(QStringLiteral("https://avatar.tavro.example/") +
                          QString::fromLatin1(QCryptographicHash::hash(a->email.trimmed().toLower().toUtf8(),
                                                                       QCryptographicHash::Sha256)
                                                  .toHex()) +
                          QStringLiteral(".png"))},
  });
}

// Adds what user_info() leaves out: the traffic used so far as "u" and "d", the full plan entry,
// and the address from which the profile is fetched.
DevPanelAnswer DevPanel::subscription(const Request& request) {
  DevPanelAnswer refusal;
  const auto* a = authorised(request, refusal);
  if (a == nullptr) {
    return refusal;
  }
  return data(Json{
      {"plan_id", a->plan_id ? Json(*a->plan_id) : Json(nullptr)},
      {"token", text(a->subscription_token)},
      {"expired_at", a->expired_at ? Json(*a->expired_at) : Json(nullptr)},
      {"u", a->upload},
      {"d", a->download},
      {"transfer_enable", a->transfer_enable},
      {"email", text(a->email)},
      {"uuid", text(a->uuid)},
      {"plan", plan(a->plan_id)},
      {"subscribe_url", text(subscription_address(*a))},
      {"reset_day", a->reset_day},
  });
}

DevPanelAnswer DevPanel::notices(const Request& request) {
  DevPanelAnswer refusal;
  if (authorised(request, refusal) == nullptr) {
    return refusal;
  }
  // The notice is stamped with the time of the request, so its created_at moves on with later
  // fetches.
  return data(Json::array({Json{{"id", 1},
                                {"title", "欢迎使用 Tavro"},
                                {"content", "This is the local development panel."},
                                {"created_at", QDateTime::currentSecsSinceEpoch()}}}));
}

DevPanelAnswer DevPanel::comm_config(const Request& request) {
  DevPanelAnswer refusal;
  if (authorised(request, refusal) == nullptr) {
    return refusal;
  }
  return data(Json{{"is_telegram", 0},
                   {"stripe_pk", nullptr},
                   {"withdraw_methods", Json::array({"alipay"})},
                   {"currency", "CNY"},
                   {"currency_symbol", "¥"}});
}

DevPanelAnswer DevPanel::plans(const Request& request) {
  DevPanelAnswer refusal;
  if (authorised(request, refusal) == nullptr) {
    return refusal;
  }
  return data(plan_list());
}

DevPanelAnswer DevPanel::tickets(const Request& request) {
  DevPanelAnswer refusal;
  if (authorised(request, refusal) == nullptr) {
    return refusal;
  }
  // An empty list, not null, so a client can iterate over it without a special case.
  return data(Json::array());
}

DevPanelAnswer DevPanel::traffic_log(const Request& request) {
  DevPanelAnswer refusal;
  const auto* a = authorised(request, refusal);
  if (a == nullptr) {
    return refusal;
  }
  // Integer division rounds down to midnight UTC: 1767230000 / 86400 is 20454, and 20454 * 86400
  // gives 1767225600. The single entry reports the account's whole totals under that day.
  const qint64 today = QDateTime::currentSecsSinceEpoch() / kDay * kDay;
  return data(Json::array({Json{{"u", a->upload}, {"d", a->download}, {"record_at", today},
                                {"server_rate", "1.00"}}}));
}

DevPanelAnswer DevPanel::orders(const Request& request) {
  DevPanelAnswer refusal;
  if (authorised(request, refusal) == nullptr) {
    return refusal;
  }
  return data(Json::array());
}

QString DevPanel::subscription_address(const AccountBook::Account& account) const {
  return options_.path_form_subscription
             ? base_url() + kPathFormPrefix + account.subscription_token
             : base_url() + QStringLiteral("/api/v1/client/subscribe?token=") + account.subscription_token;
}

// Authorised by the subscription token alone, with no Authorization header. The token is what
// follows the prefix, so "/s/abc" gives "abc", or else the "token" query item. It is checked
// before the configured fault, so an unknown token gets 403 whatever the fault is.
DevPanelAnswer DevPanel::profile(const Request& request) {
  const QString token = request.path.startsWith(kPathFormPrefix)
                            ? request.path.mid(kPathFormPrefix.size())
                            : QUrlQuery(request.query).queryItemValue(QStringLiteral("token"));
  if (accounts_->account_for_subscription(token) == nullptr) {
    return fail(403, QStringLiteral("token is error"));
  }
  if (options_.profile_fault == QLatin1String("500")) {
    return fail(500, QStringLiteral("服务器内部错误"));
  }
  DevPanelAnswer answer{200, QByteArrayLiteral("text/yaml; charset=utf-8"),
                        profile_builder_->profile(base_url(), options_.mixed_port), false};
  // These only mark the reply; deliver() acts on them. A caller of answer() sees the complete body
  // together with the flags.
  answer.truncate = options_.profile_fault == QLatin1String("truncated");
  answer.stall = options_.profile_fault == QLatin1String("stall");
  return answer;
}

DevPanelAnswer DevPanel::rule_provider(const Request& request) {
  // Takes the last path segment and cuts the five characters of ".yaml": "/rules/ads.yaml" gives
  // "ads".
  const QString name = request.path.section(QLatin1Char('/'), -1).chopped(5);
  return DevPanelAnswer{200, QByteArrayLiteral("text/yaml; charset=utf-8"),
                        ProfileBuilder::rule_provider(name), false};
}

DevPanelAnswer DevPanel::web_page(const Request&) {
  return DevPanelAnswer{200, QByteArrayLiteral("text/html; charset=utf-8"), QByteArray(kWebPage), false};
}

DevPanelAnswer DevPanel::no_content(const Request&) {
  return DevPanelAnswer{204, QByteArrayLiteral("text/plain"), {}, false};
}

// Builds the offers afresh on each call. A null price means the plan is not sold for that period;
// "Traffic pack" has only a one-time price.
Json DevPanel::plan_list() const {
  struct Offer {
    qint64 id;
    const char* name;
    const char* content;
    qint64 traffic_gib;
    Json month, quarter, half_year, year, onetime;
  };
  const std::vector<Offer> offers{
      {1, "Starter", "<p>50 GB every month</p><ul><li>3 devices</li><li>All regions</li></ul>", 50,
       1200, 3300, 6200, 11800, nullptr},
      {2, "Standard", "<p>100 GB every month</p><ul><li>5 devices</li><li>Streaming unlocked</li></ul>",
       100, 2500, 6900, 13200, 24800, nullptr},
      {3, "Traffic pack", "<p>200 GB once, valid for a year</p>", 200, nullptr, nullptr, nullptr,
       nullptr, 4500},
  };
  const qint64 created = 1767225600;  // 2026-01-01
  Json list = Json::array();
  for (const Offer& o : offers) {
    list.push_back(Json{
        {"id", o.id},
        {"group_id", 1},
        {"transfer_enable", o.traffic_gib},
        {"device_limit", nullptr},
        {"name", o.name},
        {"speed_limit", nullptr},
        {"show", 1},
        {"sort", o.id},
        {"renew", 1},
        {"content", o.content},
        {"month_price", o.month},
        {"quarter_price", o.quarter},
        {"half_year_price", o.half_year},
        {"year_price", o.year},
        {"two_year_price", nullptr},
        {"three_year_price", nullptr},
        {"onetime_price", o.onetime},
        {"reset_price", 500},
        {"reset_traffic_method", nullptr},
        {"capacity_limit", nullptr},
        {"created_at", created},
        {"updated_at", created},
    });
  }
  return list;
}

// Returns the matching entry by copy, since the list is a temporary that lives only as long as the
// loop. No id and an id that is not on offer both give JSON null.
Json DevPanel::plan(std::optional<qint64> id) const {
  if (id) {
    for (const Json& entry : plan_list()) {
      if (entry["id"].get<qint64>() == *id) {
        return entry;
      }
    }
  }
  return nullptr;
}

}  // namespace tavro
