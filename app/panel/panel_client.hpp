#pragma once

#include "base/http_client.hpp"
#include "panel/endpoint_table.hpp"
#include "panel/plan_record.hpp"
#include "panel/subscription_record.hpp"
#include "panel/user_record.hpp"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavro {

class PanelConnection;

// What a sign-in brought: the auth token, or why there is none.
struct LoginAnswer {
  std::optional<QString> token;
  // No panel base URL, no connection or a time-out: the panel never judged
  // the e-mail and password.
  bool unreachable = false;

  explicit operator bool() const { return token.has_value(); }
};

// The one place that talks to the panel's JSON API. Every failure becomes a
// plain result; every answer gets one log entry with secrets left out.
class PanelClient {
 public:
  explicit PanelClient(PanelConnection& connection);

  // The base URL followed by the operation's path, or none without a panel.
  QCoro::Task<std::optional<QString>> panel_url(QString operation);

  // The auth token, or none and whether the panel could be reached.
  QCoro::Task<LoginAnswer> login(QString email, QString password);
  // Asks the panel to end the session of `token`; true when it did. A panel
  // without the route (404, 405) or one that fails leaves the session to expire.
  QCoro::Task<bool> logout(QString token);
  // None when registered, else the text to show.
  QCoro::Task<std::optional<QString>> register_account(QString email, QString password,
                                                       QString invite_code);
  QCoro::Task<std::optional<UserRecord>> fetch_user_info(QString token);
  QCoro::Task<std::optional<SubscriptionRecord>> fetch_subscription(QString token);
  // Possibly empty; none on any failure, never a partial list.
  QCoro::Task<std::optional<QList<PlanRecord>>> fetch_plans(QString token);

  const EndpointTable& endpoints() const { return endpoints_; }

  // A response as a log line may show it: JSON with the secret members
  // removed at any depth, other bodies as text.
  static QString response_text(const HttpResponse& response);
  // Response headers without cookie or authorisation values.
  static QString headers_text(const HttpHeaders& headers);

 private:
  PanelConnection& connection_;
  EndpointTable endpoints_;
};

}  // namespace tavro
