#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace tavro {

// A scripted HTTP/1.1 server on 127.0.0.1 at a free port. The handler answers
// raw bytes for a request; an empty answer keeps the connection silent,
// close_after_bytes cuts a response off part-way, and keep_open leaves the
// connection open after the bytes (a body still on its way).
class TestHttpServer : public QObject {
  Q_OBJECT

public:
  struct Request {
    QByteArray method;
    QByteArray path;
    QByteArray headers;
    QByteArray body;
  };
  struct Answer {
    QByteArray bytes;
    qint64 close_after_bytes = -1;
    bool keep_open = false;
  };
  using Handler = std::function<Answer(const Request&)>;

  explicit TestHttpServer(Handler handler);

  QUrl url(const QString& path) const;
  quint16 port() const { return server_.serverPort(); }
  const QList<Request>& requests() const { return requests_; }

  static Answer ok(const QByteArray& body, const QByteArray& content_type = "text/plain");
  static Answer status(int code, const QByteArray& body = {});

private:
  void on_connection();

  QTcpServer server_;
  Handler handler_;
  QList<Request> requests_;
};

}  // namespace tavro
