#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace tavro::e2e {

// A web server on 127.0.0.1 that answers GET /N with N bytes and notes from
// which address each request came, to tell a direct fetch from a relayed one.
class LocalOrigin : public QObject {
  Q_OBJECT

 public:
  struct Visit {
    QString path;
    QHostAddress peer;
  };

  LocalOrigin();

  quint16 port() const { return server_.serverPort(); }
  QString url(qint64 size) const;
  // A page of `size` bytes whose second half waits for `release_held`: the
  // download stays in flight until the test has seen what it waits for.
  QString held_url(qint64 size) const;
  void release_held();
  const QList<Visit>& visits() const { return visits_; }

 private:
  void on_connection();

  QTcpServer server_;
  QList<Visit> visits_;
  // Sockets with the rest of their body still to send.
  QList<QPair<QPointer<QTcpSocket>, QByteArray>> held_;
};

}  // namespace tavro::e2e
