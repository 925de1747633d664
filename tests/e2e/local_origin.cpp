#include "local_origin.hpp"

#include <QTcpSocket>

namespace tavro::e2e {

LocalOrigin::LocalOrigin() {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, &LocalOrigin::on_connection);
}

QString LocalOrigin::url(qint64 size) const {
  return QStringLiteral("http://127.0.0.1:%1/%2").arg(port()).arg(size);
}

QString LocalOrigin::held_url(qint64 size) const { return url(size) + QStringLiteral("?hold"); }

void LocalOrigin::release_held() {
  for (auto& [socket, rest] : held_) {
    if (!socket) continue;
    socket->write(rest);
    socket->disconnectFromHost();
  }
  held_.clear();
}

void LocalOrigin::on_connection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      if (socket->property("answered").toBool()) return;
      const QByteArray head = socket->peek(8192);
      if (!head.contains("\r\n\r\n")) return;
      socket->setProperty("answered", true);
      const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
      QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
      const bool hold = path.endsWith(QStringLiteral("?hold"));
      if (hold) path.chop(5);
      visits_.append({path, socket->peerAddress()});
      bool number = false;
      const qint64 size = path.mid(1).toLongLong(&number);
      const QByteArray body = number ? QByteArray(size, 'x') : QByteArray();
      socket->write("HTTP/1.1 " + QByteArray(number ? "200 OK" : "404 Not Found") +
                    "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n");
      if (hold) {
        socket->write(body.left(body.size() / 2));
        held_.append({QPointer<QTcpSocket>(socket), body.mid(body.size() / 2)});
        return;
      }
      socket->write(body);
      socket->disconnectFromHost();
    });
  }
}

}  // namespace tavro::e2e
