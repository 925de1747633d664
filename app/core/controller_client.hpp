#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace tavro {

// HTTP client of the core's REST controller on the loopback address. Every
// request has a deadline, so a stuck core cannot hang a sign-out or an update.
class ControllerClient {
public:
  // Why a request did not succeed, for callers that act on the cause; `error`
  // carries the same in words for the log.
  enum class Failure {
    none,
    no_address,       // the controller's address is not set
    cancelled,        // close() ended it or came first
    connect_timeout,  // no connection within the connect time-out
    answer_timeout,   // connected, but no full answer within the transfer time-out
    status,           // the controller answered with a status outside 200 to 299
    network,          // the connection failed otherwise (refused, reset)
  };

  struct Response {
    bool ok = false;  // a status from 200 to 299 arrived
    int status = 0;   // 0 when no response arrived
    QByteArray body;  // kept with errors too
    QString error;    // set when !ok
    Failure failure = Failure::none;
  };


  ControllerClient();
  // Ends the requests still waiting, like close().
  ~ControllerClient();
  ControllerClient(const ControllerClient&) = delete;
  ControllerClient& operator=(const ControllerClient&) = delete;

  // The one client of the process, created on first use and closed when the
  // application object goes (a request still waiting then would never end).
  static ControllerClient& instance();

  // Ends every request still waiting with the error "cancelled" and refuses
  // new ones the same way.
  void close();

  void set_base_url(const QUrl& url) { base_url_ = url; }
  const QUrl& base_url() const { return base_url_; }
  void set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds transfer) {
    connect_timeout_ = connect;
    transfer_timeout_ = transfer;
  }

  // Sent as "Authorization: Bearer <secret>" with every request; empty: none.
  // Kept in memory only.
  void set_secret(QByteArray secret) { secret_ = std::move(secret); }
  const QByteArray& secret() const { return secret_; }

  // PUT /configs?force=false {"path": path}: makes the core load a profile file.
  QCoro::Task<Response> put_configs(QString path);
  // GET /connections: the open connections and the traffic totals, as JSON.
  QCoro::Task<Response> get_connections();
  // DELETE /connections/<id>: ends one connection (404 when it is gone already).
  QCoro::Task<Response> close_connection(QString id);
  // DELETE /connections: ends every open connection.
  QCoro::Task<Response> close_all_connections();

private:
  // One request to `path` below the base address; `verb` is GET, PUT or DELETE.
  QCoro::Task<Response> send(QByteArray verb, QString path, QString query, QByteArray body);

  QUrl base_url_;
  QByteArray secret_;
  std::chrono::milliseconds connect_timeout_{10000};
  std::chrono::milliseconds transfer_timeout_{30000};
  std::unique_ptr<QNetworkAccessManager> network_;
  bool closed_ = false;
};

}  // namespace tavro
