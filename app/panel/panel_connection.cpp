#include "panel/panel_connection.hpp"

namespace tavro {

PanelConnection::PanelConnection(QStringList bootstrap_addresses, QString access_token,
                                 PanelLimits limits, QObject* parent)
    : QObject(parent),
      limits_(limits),
      discovery_(std::move(bootstrap_addresses), std::move(access_token), limits.discovery) {}

PanelConnection::~PanelConnection() = default;

HttpClient& PanelConnection::api_client() {
  if (!api_client_) {
    api_client_ = std::make_unique<HttpClient>(limits_.api);
  }
  return *api_client_;
}

std::unique_ptr<HttpClient> PanelConnection::make_fresh_client() const {
  return std::make_unique<HttpClient>(limits_.fresh);
}

}  // namespace tavro
