/*
 * Answers test requests over loopback with whatever bytes the handler returns. Each connection
 * collects input until a whole request has arrived, records it, calls the handler and writes the
 * answer. All of this runs from socket signals, so the thread needs a running event loop.
 */
#include "test_http_server.hpp"

#include <QTcpSocket>

namespace tavro {

// Port 0 lets the system pick a free port, which url() then reports.
TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, &TestHttpServer::on_connection);
}

QUrl TestHttpServer::url(const QString& path) const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

TestHttpServer::Answer TestHttpServer::ok(const QByteArray& body, const QByteArray& content_type) {
  return {"HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body};
}

TestHttpServer::Answer TestHttpServer::status(int code, const QByteArray& body) {
  return {"HTTP/1.1 " + QByteArray::number(code) + " Status\r\nContent-Length: " + QByteArray::number(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body};
}

void TestHttpServer::on_connection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    // One buffer per connection, shared with the lambda, because a request may arrive in several
    // pieces.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
      buffer->append(socket->readAll());
      const qsizetype head_end = buffer->indexOf("\r\n\r\n");
      if (head_end < 0) return;
      Request request;
      const QByteArray head = buffer->left(head_end);
      const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
      request.method = first.value(0);
      request.path = first.value(1);
      request.headers = head;
      qsizetype length = 0;
      for (const QByteArray& line : head.split('\n')) {
        // 15 is the length of "content-length:", and trimmed() drops the carriage return left by
        // splitting at newlines.
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
      }
      // The 4 is the blank line's "\r\n\r\n": a 100-byte head with a 10-byte body needs 114 bytes.
      if (buffer->size() < head_end + 4 + length) return;
      request.body = buffer->mid(head_end + 4, length);
      buffer->clear();
      requests_ << request;
      const Answer answer = handler_(request);
      if (answer.bytes.isEmpty()) return;
      // Zero closes without sending a byte; the default -1 means no cut.
      if (answer.close_after_bytes >= 0) {
        socket->write(answer.bytes.left(answer.close_after_bytes));
        socket->flush();
        socket->disconnectFromHost();
        return;
      }
      socket->write(answer.bytes);
      if (!answer.keep_open) socket->disconnectFromHost();
    });
  }
}

}  // namespace tavro
