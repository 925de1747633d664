#include "panel/panel_discovery.hpp"

#include "base/app_info.hpp"
#include "panel/panel_log.hpp"

namespace tavro {

PanelDiscovery::PanelDiscovery(QStringList addresses, QString access_token,
                               HttpClient::Timeouts timeouts, QObject* parent)
    : QObject(parent),
      addresses_(std::move(addresses)),
      access_token_(std::move(access_token)),
      timeouts_(timeouts) {}

PanelDiscovery::~PanelDiscovery() = default;

const QList<QUrl>& PanelDiscovery::endpoint_urls() {
  if (urls_.isEmpty()) {
    for (const QString& address : addresses_) {
      urls_.append(QUrl(address + QStringLiteral("/api/pro_info?skt=") + access_token_ +
                        QStringLiteral("&platform=") + AppInfo::platform_name()));
    }
  }
  return urls_;
}

HttpClient& PanelDiscovery::client() {
  if (!client_) {
    client_ = std::make_unique<HttpClient>(timeouts_);
  }
  return *client_;
}

QCoro::Task<std::optional<QString>> PanelDiscovery::probe_bootstrap(QUrl url) {
  const HttpResult result = co_await client().get(url);
  QString error = result.error;
  if (error.isEmpty()) {
    const auto& json = result.response->json;
    if (!json || !json->is_object()) {
      error = QStringLiteral("answer is not a JSON object");
    } else {
      const auto api = json->find("api");
      if (api == json->end() || api->is_null()) {
        co_return std::nullopt;
      }
      if (api->is_string()) {
        co_return QString::fromStdString(api->get<std::string>());
      }
      error = QStringLiteral("member \"api\" is not a text");
    }
  }
  qCCritical(lc_panel).noquote() << QStringLiteral("getApiUrlFromUrl error: ") + error;
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PanelDiscovery::find_panel_base_url() {
  // Copied: the list must not move under the loop while a probe waits.
  const QList<QUrl> urls = endpoint_urls();
  for (const QUrl& url : urls) {
    const std::optional<QString> answer = co_await probe_bootstrap(url);
    qCInfo(lc_panel).noquote() << QStringLiteral("api url: ") + answer.value_or(QStringLiteral("null"));
    if (answer) {
      co_return answer;
    }
  }
  co_return std::nullopt;
}

}  // namespace tavro
