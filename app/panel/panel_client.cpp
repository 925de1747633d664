#include "panel/panel_client.hpp"

#include "base/text_lookup.hpp"
#include "panel/panel_connection.hpp"
#include "panel/panel_log.hpp"

#include <array>
#include <string_view>

namespace tavro {

namespace {

using Json = nlohmann::ordered_json;

// Secrets, and what names the user (the e-mail address, the invite code).
constexpr std::array<std::string_view, 6> kSecretMembers{"auth_data", "token", "subscribe_url",
                                                          "uuid",      "email", "invite_code"};

void remove_secret_members(Json& value) {
  if (value.is_object()) {
    for (const auto name : kSecretMembers) {
      value.erase(std::string(name));
    }
    for (auto& [key, member] : value.items()) {
      remove_secret_members(member);
    }
  } else if (value.is_array()) {
    for (auto& element : value) {
      remove_secret_members(element);
    }
  }
}

HttpHeaders authorised(const QString& token) {
  return {{QByteArrayLiteral("Authorization"), token.toUtf8()}};
}

// The payload under "data", required to be an object.
const Json* data_object(const HttpResult& result, QString& error) {
  const auto& json = result.response->json;
  if (!json || !json->is_object()) {
    error = QStringLiteral("answer is not a JSON object");
    return nullptr;
  }
  const auto data = json->find("data");
  if (data == json->end() || !data->is_object()) {
    error = QStringLiteral("answer has no \"data\" object");
    return nullptr;
  }
  return &*data;
}

template <typename Record>
struct Fetched {
  std::optional<Record> record;
  QString error;  // what went wrong when there is no record
};

// GETs one record under "data" with a fresh client and logs the answer as
// "<name> response: ...". The caller logs a failure in its own words.
template <typename Record>
QCoro::Task<Fetched<Record>> fetch_data_record(PanelConnection& connection, QString url,
                                               QString token, QString name) {
  const auto client = connection.make_fresh_client();
  const HttpResult result = co_await client->get(QUrl(url), authorised(token));
  Fetched<Record> fetched{std::nullopt, result.error};
  if (result.ok()) {
    qCInfo(lc_panel).noquote() << name + QStringLiteral(" response: ") +
                                      PanelClient::response_text(*result.response) +
                                      QStringLiteral(", url: ") + url;
    if (const Json* data = data_object(result, fetched.error)) {
      fetched.record = Record::from_json(*data, &fetched.error);
    }
  }
  co_return fetched;
}

}  // namespace

PanelClient::PanelClient(PanelConnection& connection) : connection_(connection) {}

QString PanelClient::response_text(const HttpResponse& response) {
  std::optional<Json> json = response.json;
  if (!json) {
    // A JSON body under another content type still must not leak its secrets.
    auto parsed = Json::parse(response.body.toStdString(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_structured()) {
      json = std::move(parsed);
    }
  }
  if (!json) {
    return response.body_text();
  }
  remove_secret_members(*json);
  return QString::fromStdString(json->dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString PanelClient::headers_text(const HttpHeaders& headers) {
  QStringList parts;
  for (const auto& [name, value] : headers) {
    const QByteArray lower = name.toLower();
    if (lower == "set-cookie" || lower == "cookie" || lower == "authorization") {
      continue;
    }
    parts.append(QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromUtf8(value));
  }
  return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

QCoro::Task<std::optional<QString>> PanelClient::panel_url(QString operation) {
  const QString path = endpoints_.path(operation);
  const std::optional<QString> base = co_await connection_.discovery().find_panel_base_url();
  if (!base) {
    co_return std::nullopt;
  }
  co_return *base + path;
}

QCoro::Task<LoginAnswer> PanelClient::login(QString email, QString password) {
  // Only frame-owned values after a suspension: the client may be gone.
  PanelConnection& connection = connection_;
  const std::optional<QString> url = co_await panel_url(QStringLiteral("login"));
  if (!url) {
    co_return LoginAnswer{std::nullopt, true};
  }
  const Json body{{"email", email.toStdString()}, {"password", password.toStdString()}};
  const HttpResult result = co_await connection.api_client().post(QUrl(*url), body);
  QString error = result.error;
  if (result.ok()) {
    qCInfo(lc_panel).noquote() << QStringLiteral("login response: ") +
                                      response_text(*result.response) + QStringLiteral(", url: ") +
                                      *url;
    if (result.response->status != 200) {
      co_return LoginAnswer{};
    }
    if (const Json* data = data_object(result, error)) {
      const auto token = data->find("auth_data");
      if (token == data->end() || token->is_null()) {
        co_return LoginAnswer{};
      }
      if (token->is_string()) {
        co_return LoginAnswer{QString::fromStdString(token->get<std::string>())};
      }
      error = QStringLiteral("member \"auth_data\" is not a text");
    }
  }
  qCCritical(lc_panel).noquote() << QStringLiteral("login eror: ") + error;
  // Without a response the panel was never reached (refused, time-out).
  co_return LoginAnswer{std::nullopt, !result.response.has_value()};
}

QCoro::Task<bool> PanelClient::logout(QString token) {
  PanelConnection& connection = connection_;
  const std::optional<QString> url = co_await panel_url(QStringLiteral("logout"));
  if (!url) {
    co_return false;
  }
  const HttpResult result = co_await connection.api_client().post(QUrl(*url), Json::object(), authorised(token));
  if (!result.response) {
    qCWarning(lc_panel).noquote() << QStringLiteral("logout error: ") + result.error;
    co_return false;
  }
  const int status = result.response->status;
  if (status == 404 || status == 405) {
    qCInfo(lc_panel).noquote() << QStringLiteral("logout: the panel has no logout route");
    co_return false;
  }
  qCInfo(lc_panel).noquote() << QStringLiteral("logout response: %1, %2").arg(status).arg(response_text(*result.response));
  co_return status == 200;
}

QCoro::Task<std::optional<QString>> PanelClient::register_account(QString email, QString password,
                                                                  QString invite_code) {
  PanelConnection& connection = connection_;
  const QString failed = lookup(QStringLiteral("注册失败"));
  const std::optional<QString> url = co_await panel_url(QStringLiteral("register"));
  if (!url) {
    co_return failed;
  }
  const Json body{{"email", email.toStdString()},
                  {"password", password.toStdString()},
                  {"invite_code", invite_code.toStdString()},
                  {"email_code", ""}};
  const HttpResult result = co_await connection.api_client().post(QUrl(*url), body);
  const QString options = QStringLiteral("POST ") + *url;
  if (result.ok()) {
    qCInfo(lc_panel).noquote() << QStringLiteral("register response: %1, %2 url: %3")
                                      .arg(result.response->status)
                                      .arg(response_text(*result.response), *url);
    if (result.response->status == 200) {
      co_return std::nullopt;
    }
    co_return failed;
  }

  qCCritical(lc_panel).noquote() << QStringLiteral("register error: ") + result.error;
  if (!result.response) {
    qCInfo(lc_panel).noquote() << QStringLiteral("request options: ") + options +
                                      QStringLiteral(", msg: ") + result.error;
    co_return failed;
  }
  const HttpResponse& response = *result.response;
  qCInfo(lc_panel).noquote() << QStringLiteral("response.data: ") + response_text(response) +
                                    QStringLiteral(", headers: ") + headers_text(response.headers) +
                                    QStringLiteral(", options: ") + options;
  if (response.json && response.json->is_object()) {
    const auto message = response.json->find("message");
    if (message != response.json->end() && message->is_string()) {
      co_return QString::fromStdString(message->get<std::string>());
    }
  }
  co_return failed;
}

QCoro::Task<std::optional<UserRecord>> PanelClient::fetch_user_info(QString token) {
  PanelConnection& connection = connection_;
  const std::optional<QString> url = co_await panel_url(QStringLiteral("user_info"));
  if (!url) {
    co_return std::nullopt;
  }
  Fetched<UserRecord> fetched =
      co_await fetch_data_record<UserRecord>(connection, *url, token, QStringLiteral("getInfo"));
  if (!fetched.record) {
    qCCritical(lc_panel).noquote() << QStringLiteral("getInfo error: ") + fetched.error +
                                          QStringLiteral(", url: ") + *url;
    qCCritical(lc_panel).noquote() << QStringLiteral("getInfo error, url: ") + *url;
  }
  co_return std::move(fetched.record);
}

QCoro::Task<std::optional<SubscriptionRecord>> PanelClient::fetch_subscription(QString token) {
  PanelConnection& connection = connection_;
  const std::optional<QString> url = co_await panel_url(QStringLiteral("get_sub"));
  if (!url) {
    co_return std::nullopt;
  }
  Fetched<SubscriptionRecord> fetched = co_await fetch_data_record<SubscriptionRecord>(
      connection, *url, token, QStringLiteral("getSubscribe"));
  if (!fetched.record) {
    qCCritical(lc_panel).noquote() << QStringLiteral("getSubscribe error: ") + fetched.error;
  }
  co_return std::move(fetched.record);
}

QCoro::Task<std::optional<QList<PlanRecord>>> PanelClient::fetch_plans(QString token) {
  PanelConnection& connection = connection_;
  const std::optional<QString> url = co_await panel_url(QStringLiteral("get_plans"));
  if (!url) {
    co_return std::nullopt;
  }
  const HttpResult result = co_await connection.api_client().get(QUrl(*url), authorised(token));
  QString error = result.error;
  if (result.ok()) {
    qCInfo(lc_panel).noquote() << QStringLiteral("getPlans response: ") +
                                      response_text(*result.response) + QStringLiteral(", url: ") +
                                      *url;
    const auto& json = result.response->json;
    if (!json || !json->is_object()) {
      error = QStringLiteral("answer is not a JSON object");
    } else if (const auto data = json->find("data"); data == json->end() || !data->is_array()) {
      error = QStringLiteral("answer has no \"data\" array");
    } else {
      QList<PlanRecord> plans;
      for (const Json& element : *data) {
        auto plan = PlanRecord::from_json(element, &error);
        if (!plan) {
          error = QStringLiteral("plan %1: %2").arg(plans.size()).arg(error);
          break;
        }
        plans.append(std::move(*plan));
      }
      if (plans.size() == static_cast<qsizetype>(data->size())) {
        co_return plans;
      }
    }
  }
  qCCritical(lc_panel).noquote() << QStringLiteral("getPlans error: ") + error;
  co_return std::nullopt;
}

}  // namespace tavro
