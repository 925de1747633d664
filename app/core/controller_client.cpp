#include "core/controller_client.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include "base/delete_later.hpp"
#include "base/waiting_replies.hpp"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

#include <QCoreApplication>
#include <QCoroNetworkReply>

namespace tavro {

ControllerClient::ControllerClient() : network_(std::make_unique<QNetworkAccessManager>()) {
  // The controller is local; a proxy in between (maybe the core itself) makes no sense.
  network_->setProxy(QNetworkProxy::NoProxy);
}

ControllerClient::~ControllerClient() { close(); }

ControllerClient& ControllerClient::instance() {
  static ControllerClient client;
  static const bool closes_with_the_application = [] {
    qAddPostRoutine([] { instance().close(); });
    return true;
  }();
  Q_UNUSED(closes_with_the_application);
  return client;
}

void ControllerClient::close() {
  closed_ = true;
  abort_waiting_replies(*network_);
}

QCoro::Task<ControllerClient::Response> ControllerClient::put_configs(QString path) {
  const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("path"), path}}).toJson(QJsonDocument::Compact);
  co_return co_await send("PUT", QStringLiteral("/configs"), QStringLiteral("force=false"), body);
}

QCoro::Task<ControllerClient::Response> ControllerClient::get_connections() {
  co_return co_await send("GET", QStringLiteral("/connections"), QString(), QByteArray());
}

QCoro::Task<ControllerClient::Response> ControllerClient::close_connection(QString id) {
  // The id is the engine's own; percent-encoded all the same, so it stays one path segment.
  co_return co_await send("DELETE", QStringLiteral("/connections/") + QString::fromLatin1(QUrl::toPercentEncoding(id)),
                          QString(), QByteArray());
}

QCoro::Task<ControllerClient::Response> ControllerClient::close_all_connections() {
  co_return co_await send("DELETE", QStringLiteral("/connections"), QString(), QByteArray());
}

QCoro::Task<ControllerClient::Response> ControllerClient::send(QByteArray verb, QString path, QString query,
                                                               QByteArray body) {
  Response response;
  QUrl url = base_url_;
  url.setPath(url.path() + path, QUrl::TolerantMode);
  if (!query.isEmpty()) url.setQuery(query);
  if (!url.isValid() || url.host().isEmpty()) {
    response.error = QStringLiteral("controller address not set");
    response.failure = Failure::no_address;
    co_return response;
  }
  if (closed_) {
    response.error = QStringLiteral("cancelled");
    response.failure = Failure::cancelled;
    co_return response;
  }
  QNetworkRequest request(url);
  if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  if (!secret_.isEmpty()) request.setRawHeader("Authorization", "Bearer " + secret_);
  request.setTransferTimeout(static_cast<int>(transfer_timeout_.count()));
  LaterPtr<QNetworkReply> reply(body.isEmpty() ? network_->sendCustomRequest(request, verb)
                                               : network_->sendCustomRequest(request, verb, body));

  // Qt has no connect time-out of its own: until the request is sent, this one applies.
  bool connect_timed_out = false;
  QTimer connect_deadline;
  connect_deadline.setSingleShot(true);
  QObject::connect(&connect_deadline, &QTimer::timeout, reply.get(), [&] {
    connect_timed_out = true;
    reply->abort();
  });
  QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &connect_deadline,
                   [&](qint64 sent, qint64) { if (sent > 0) connect_deadline.stop(); });
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &connect_deadline, [&] { connect_deadline.stop(); });
  connect_deadline.start(connect_timeout_);

  // Awaiting the reply itself resumes inside its finished signal, also when
  // close() aborts it; waitForFinished would resume only in a later turn.
  co_await reply.get();
  connect_deadline.stop();
  QObject::disconnect(reply.get(), nullptr, nullptr, nullptr);

  response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  response.body = reply->readAll();
  if (closed_) {
    response.error = QStringLiteral("cancelled");
    response.failure = Failure::cancelled;
  } else if (connect_timed_out) {
    response.error = QStringLiteral("controller did not connect within %1 ms").arg(connect_timeout_.count());
    response.failure = Failure::connect_timeout;
  } else if (response.status >= 200 && response.status <= 299) {
    response.ok = true;
  } else if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError) {
    response.error = QStringLiteral("controller did not answer within %1 ms").arg(transfer_timeout_.count());
    response.failure = Failure::answer_timeout;
  } else if (response.status != 0) {
    response.error = QStringLiteral("controller answered %1: %2").arg(response.status).arg(QString::fromUtf8(response.body));
    response.failure = Failure::status;
  } else {
    response.error = reply->errorString();
    response.failure = Failure::network;
  }
  co_return response;
}

}  // namespace tavro
