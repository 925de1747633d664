#include "base/http_client.hpp"

#include "base/waiting_replies.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoroNetworkReply>
#include <QCoroTimer>

namespace tavro {

namespace {

struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

QString timeout_text(std::chrono::milliseconds limit) {
  return QStringLiteral("time-out after %1 ms").arg(limit.count());
}

QString too_large_text() {
  return QStringLiteral("answer is larger than %1 MiB").arg(HttpClient::kMaxBodyBytes / (1024 * 1024));
}

QString cancelled_text() {
  return QStringLiteral("cancelled");
}

}  // namespace

QString HttpResponse::body_text() const {
  return QString::fromUtf8(body);
}

QByteArray HttpResponse::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      return value;
    }
  }
  return {};
}

HttpClient::HttpClient(Timeouts timeouts, QObject* parent)
    : QObject(parent), timeouts_(timeouts), network_(std::make_unique<QNetworkAccessManager>()) {
  // A redirect is an answer outside 2xx like any other: following it would
  // carry the Authorization header and the request body to wherever the
  // Location points.
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() {
  closing_ = true;
  abort_waiting_replies(*network_);
}

bool HttpClient::is_json_content_type(const QByteArray& content_type) {
  const QByteArray type = content_type.split(';').front().trimmed().toLower();
  return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

QNetworkRequest HttpClient::make_request(const QUrl& url, const HttpHeaders& headers) const {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArrayLiteral("application/json; charset=utf-8"));
  for (const auto& [name, value] : headers) {
    request.setRawHeader(name, value);
  }
  if (timeouts_.transfer.count() > 0) {
    request.setTransferTimeout(static_cast<int>(timeouts_.transfer.count()));
  }
  return request;
}

QCoro::Task<HttpResult> HttpClient::get(QUrl url, HttpHeaders headers) {
  if (closing_) {
    co_return HttpResult{std::nullopt, cancelled_text()};
  }
  co_return co_await finish(network_->get(make_request(url, headers)));
}

QCoro::Task<HttpResult> HttpClient::post(QUrl url, nlohmann::ordered_json body, HttpHeaders headers) {
  if (closing_) {
    co_return HttpResult{std::nullopt, cancelled_text()};
  }
  const QByteArray payload = QByteArray::fromStdString(body.dump());
  co_return co_await finish(network_->post(make_request(url, headers), payload));
}

QCoro::Task<HttpResult> HttpClient::finish(QNetworkReply* raw_reply) {
  std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw_reply);
  // Why this frame aborted the reply itself; empty while it has not.
  QString stopped_because;
  // Owned by the frame, so it can never fire after the request is over.
  QTimer deadline;
  deadline.setSingleShot(true);
  if (timeouts_.overall.count() > 0) {
    QObject::connect(&deadline, &QTimer::timeout, reply.get(),
                     [&stopped_because, r = reply.get(), text = timeout_text(timeouts_.overall)] {
                       stopped_because = text;
                       r->abort();
                     });
    deadline.start(timeouts_.overall);
  }
  const auto refuse_if_too_large = [&stopped_because, r = reply.get()](qint64 received, qint64 total) {
    if (stopped_because.isEmpty() && (received > kMaxBodyBytes || total > kMaxBodyBytes)) {
      stopped_because = too_large_text();
      r->abort();
    }
  };
  const QMetaObject::Connection progress =
      QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), refuse_if_too_large);
  co_await reply.get();
  QObject::disconnect(progress);

  HttpResult result;
  if (!stopped_because.isEmpty()) {
    // We were resumed from inside abort(), which still touches the reply when
    // it returns; the caller may destroy the reply's manager as soon as we
    // answer (a fresh client does). Answer from a later turn of the loop.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    result.error = std::move(stopped_because);
    co_return result;
  }
  if (closing_) {
    // Resumed from the destructor's abort: this client is still whole.
    result.error = cancelled_text();
    co_return result;
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int code = reply->error();
  const bool transport_failed = code > QNetworkReply::NoError && code < QNetworkReply::ProxyConnectionRefusedError;
  if (!status.isValid() || transport_failed) {
    // No complete answer: refused, unreachable, reset part-way, or the transfer limit hit.
    const bool transfer_expired =
        reply->error() == QNetworkReply::OperationCanceledError && timeouts_.transfer.count() > 0;
    result.error = transfer_expired ? timeout_text(timeouts_.transfer) : reply->errorString();
    if (result.error.isEmpty()) {
      result.error = QStringLiteral("no answer");
    }
    co_return result;
  }

  HttpResponse response;
  response.status = status.toInt();
  response.body = reply->readAll();
  response.headers = reply->rawHeaderPairs();
  if (!response.body.isEmpty() && is_json_content_type(response.header("Content-Type"))) {
    // Malformed UTF-8 becomes U+FFFD instead of failing the whole answer.
    auto parsed = nlohmann::ordered_json::parse(response.body_text().toStdString(), nullptr, false);
    if (parsed.is_discarded()) {
      response.json_error = QStringLiteral("body is not valid JSON");
    } else {
      response.json = std::move(parsed);
    }
  }
  if (response.status < 200 || response.status > 299) {
    result.error = QStringLiteral("HTTP status %1").arg(response.status);
  }
  result.response = std::move(response);
  co_return result;
}

}  // namespace tavro
