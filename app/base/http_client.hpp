#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;

namespace tavro {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// What came back from the server, whatever its status.
struct HttpResponse {
  int status = 0;
  QByteArray body;
  HttpHeaders headers;
  // Set only when the body is non-empty, declared as a JSON type and parses.
  std::optional<nlohmann::ordered_json> json;
  // Why a JSON-typed body did not parse; empty otherwise.
  QString json_error;

  QString body_text() const;
  QByteArray header(const QByteArray& name) const;
};

// A request's outcome: success means a 2xx status. A failure keeps the
// response when there was one (a status outside 2xx), and never when the
// connection failed or timed out.
struct HttpResult {
  std::optional<HttpResponse> response;
  QString error;

  bool ok() const { return error.isEmpty(); }
};

// One configuration of the HTTP facility: a content type of
// "application/json; charset=utf-8" on every request, 2xx as success (a
// redirect is not followed), tolerant UTF-8 and JSON decoding only under a
// JSON content type, its time limits, and a bound on the answer's size (the
// body is held in memory until it is complete).
class HttpClient : public QObject {
  Q_OBJECT

 public:
  struct Timeouts {
    // Longest pause with no bytes moving in either direction; 0 is none.
    std::chrono::milliseconds transfer{0};
    // Longest a whole request may take; 0 is none.
    std::chrono::milliseconds overall{0};
  };

  // Panel and version answers are small JSON records; a larger answer is
  // refused as soon as its length is declared or its bytes pass the bound.
  static constexpr qint64 kMaxBodyBytes = 8 * 1024 * 1024;

  explicit HttpClient(Timeouts timeouts, QObject* parent = nullptr);
  // Ends every request still waiting with the error "cancelled" before the
  // replies go with the network manager, so no caller waits forever.
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  QCoro::Task<HttpResult> get(QUrl url, HttpHeaders headers = {});
  QCoro::Task<HttpResult> post(QUrl url, nlohmann::ordered_json body, HttpHeaders headers = {});

  const Timeouts& timeouts() const { return timeouts_; }

  static bool is_json_content_type(const QByteArray& content_type);

 private:
  QNetworkRequest make_request(const QUrl& url, const HttpHeaders& headers) const;
  QCoro::Task<HttpResult> finish(QNetworkReply* reply);

  Timeouts timeouts_;
  std::unique_ptr<QNetworkAccessManager> network_;
  // Set once the client is being destroyed: requests still waiting end as
  // cancelled and new ones are refused.
  bool closing_ = false;
};

}  // namespace tavro
