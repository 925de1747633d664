#pragma once

#include "base/http_client.hpp"
#include "panel/panel_discovery.hpp"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace tavro {

// Time limits of the panel's HTTP client configurations.
struct PanelLimits {
  HttpClient::Timeouts discovery = PanelDiscovery::kDefaultTimeouts;
  // A panel that dribbles its answer keeps the transfer limit from firing; the
  // overall bound (sending plus receiving) ends it, so the sign-in form is
  // never left waiting for ever.
  HttpClient::Timeouts api{std::chrono::milliseconds(3000), std::chrono::milliseconds(6000)};
  // The per-request client for user and subscription fetches has no transfer
  // limit; the overall bound keeps a silent panel from hanging start-up.
  HttpClient::Timeouts fresh{{}, std::chrono::milliseconds(30000)};
};

// The process's shared ways to the panel: discovery with its client and the
// one API client, each created at first use and kept.
class PanelConnection : public QObject {
  Q_OBJECT

 public:
  explicit PanelConnection(QStringList bootstrap_addresses, QString access_token,
                           PanelLimits limits = PanelLimits{}, QObject* parent = nullptr);
  ~PanelConnection() override;

  PanelDiscovery& discovery() { return discovery_; }
  HttpClient& api_client();
  std::unique_ptr<HttpClient> make_fresh_client() const;

 private:
  PanelLimits limits_;
  PanelDiscovery discovery_;
  std::unique_ptr<HttpClient> api_client_;
};

}  // namespace tavro
