#include "core/http_download.hpp"

#include "core/core_log.hpp"

#include "base/delete_later.hpp"
#include "base/log_scrubber.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace tavro {
namespace {

// Qt's error texts name the address, and a subscription address carries its
// token in the query or the path: the text may reach a toast or the log.
QString without_address(QString text, const QUrl& url) {
  const QString shown = address_for_display(url.toString());
  for (const QString& form : {url.toString(), url.toDisplayString(), QString::fromUtf8(url.toEncoded())}) {
    if (!form.isEmpty()) text.replace(form, shown);
  }
  return text;
}

QString size_text(qint64 bytes) {
  constexpr qint64 mib = 1024 * 1024;
  return bytes % mib == 0 && bytes > 0 ? QStringLiteral("%1 MiB").arg(bytes / mib) : QStringLiteral("%1 bytes").arg(bytes);
}

}  // namespace

QCoro::Task<HttpDownload::Result> HttpDownload::get(QUrl url, QIODevice* sink, Options options) {
  Result result;
  LaterPtr<QNetworkAccessManager> manager(new QNetworkAccessManager);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, options.user_agent);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  LaterPtr<QNetworkReply> reply(manager->get(request));

  const QString shown_url = address_for_display(url.toString());
  const QString too_large = QStringLiteral("%1 is larger than %2").arg(shown_url, size_text(options.max_bytes));
  QString failure;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&] {
    failure = QStringLiteral("Time-out downloading %1").arg(shown_url);
    reply->abort();
  });
  deadline.start(options.send_timeout);
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &deadline,
                   [&] { deadline.start(options.receive_timeout); });
  QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) return;  // an error page is not the body we want
    // A declared length over the bound is refused before any of it is written.
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray chunk = reply->readAll();
    if (options.max_bytes >= 0 && ((declared.isValid() && declared.toLongLong() > options.max_bytes) ||
                                   result.bytes + chunk.size() > options.max_bytes)) {
      failure = too_large;
      reply->abort();
      return;
    }
    if (sink->write(chunk) != chunk.size()) {
      failure = QStringLiteral("Cannot write the download: ") + sink->errorString();
      reply->abort();
      return;
    }
    result.bytes += chunk.size();
  });
  if (options.log_progress) {
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [](qint64 received, qint64 total) { qCInfo(lc_core).noquote() << received << "/" << total; });
  }

  co_await qCoro(reply.get()).waitForFinished();
  deadline.stop();
  // The handlers above point into this frame, which ends before the reply is deleted.
  QObject::disconnect(reply.get(), nullptr, nullptr, nullptr);

  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  result.userinfo = reply->rawHeader("subscription-userinfo");
  result.update_interval = reply->rawHeader("profile-update-interval");
  if (!failure.isEmpty()) {
    result.error = failure;
  } else if (reply->error() != QNetworkReply::NoError) {
    result.error = without_address(without_address(reply->errorString(), reply->url()), url);
  } else if (result.status < 200 || result.status > 299) {
    result.error = QStringLiteral("HTTP status %1").arg(result.status);
  } else {
    // Whatever arrived after the last readyRead.
    const QByteArray rest = reply->readAll();
    if (options.max_bytes >= 0 && result.bytes + rest.size() > options.max_bytes) {
      result.error = too_large;
    } else if (sink->write(rest) != rest.size()) {
      result.error = QStringLiteral("Cannot write the download: ") + sink->errorString();
    } else {
      result.bytes += rest.size();
      result.ok = true;
    }
  }
  co_return result;
}

}  // namespace tavro
