#pragma once

#include "base/http_client.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace tavro {

// Finds the panel base URL by asking the bootstrap endpoints in order. Keeps
// no answer: every call asks again from the first endpoint.
class PanelDiscovery : public QObject {
  Q_OBJECT

 public:
  // 6 s without a byte moving, and 12 s (sending plus receiving) in all: a
  // bootstrap that dribbles its answer must not hold every panel request.
  static constexpr HttpClient::Timeouts kDefaultTimeouts{std::chrono::milliseconds(6000),
                                                         std::chrono::milliseconds(12000)};

  // `addresses`: scheme and host of each bootstrap endpoint, in asking order.
  explicit PanelDiscovery(QStringList addresses, QString access_token,
                          HttpClient::Timeouts timeouts = kDefaultTimeouts,
                          QObject* parent = nullptr);
  ~PanelDiscovery() override;

  // The answer of the first endpoint that names one, or none.
  QCoro::Task<std::optional<QString>> find_panel_base_url();
  // The "api" text of one endpoint, or none. Logs what went wrong.
  QCoro::Task<std::optional<QString>> probe_bootstrap(QUrl url);

  const QList<QUrl>& endpoint_urls();
  // Made on first use and kept for every later probe.
  HttpClient& client();

 private:
  QStringList addresses_;
  QString access_token_;
  HttpClient::Timeouts timeouts_;
  QList<QUrl> urls_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace tavro
