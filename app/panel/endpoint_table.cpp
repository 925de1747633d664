#include "panel/endpoint_table.hpp"

namespace tavro {

EndpointTable::EndpointTable()
    : entries_{
          {QStringLiteral("login"), QStringLiteral("/api/v1/passport/auth/login")},
          {QStringLiteral("logout"), QStringLiteral("/api/v1/passport/auth/logout")},
          {QStringLiteral("user_info"), QStringLiteral("/api/v1/user/info")},
          {QStringLiteral("get_sub"), QStringLiteral("/api/v1/user/getSubscribe")},
          {QStringLiteral("get_notice"), QStringLiteral("/api/v1/user/notice/fetch")},
          {QStringLiteral("get_config"), QStringLiteral("/api/v1/user/comm/config")},
          {QStringLiteral("get_plans"), QStringLiteral("/api/v1/user/plan/fetch")},
          {QStringLiteral("get_tickets"), QStringLiteral("/api/v1/user/ticket/fetch")},
          {QStringLiteral("get_traffic_log"), QStringLiteral("/api/v1/user/stat/getTrafficLog")},
          {QStringLiteral("get_orders"), QStringLiteral("/api/v1/user/order/fetch")},
          {QStringLiteral("register"), QStringLiteral("/api/v1/passport/auth/register")},
      } {}

QString EndpointTable::path(const QString& operation) const {
  for (const auto& [name, path] : entries_) {
    if (name == operation) {
      return path;
    }
  }
  return {};
}

}  // namespace tavro
