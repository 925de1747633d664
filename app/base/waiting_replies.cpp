#include "base/waiting_replies.hpp"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace tavro {

void abort_waiting_replies(QNetworkAccessManager& manager) {
  const auto replies = manager.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
  // A request resumed by one abort may end other replies before the loop reaches them.
  for (const QPointer<QNetworkReply>& reply : QList<QPointer<QNetworkReply>>(replies.begin(), replies.end())) {
    if (reply) reply->abort();
  }
}

}  // namespace tavro
