#include "fake_panel.hpp"

#include "support/loopback_port.hpp"

#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

namespace tavro::testing {

FakePanel::FakePanel(DevPanelOptions options) {
  options.data_dir = dir_.path();
  panel_ = std::make_unique<DevPanel>(std::move(options));
  QString error;
  const bool started = panel_->start(QHostAddress::LocalHost, 0, &error);
  EXPECT_TRUE(started) << error.toStdString();
}

QString FakePanel::demo_token() {
  DevPanel::Request request;
  request.method = QStringLiteral("POST");
  request.body = QByteArrayLiteral(R"({"email":"demo@tavro.test","password":"tavro-demo"})");
  const DevPanelAnswer answer = panel_->answer(QStringLiteral("/api/v1/passport/auth/login"), request);
  const auto json = nlohmann::json::parse(answer.body.toStdString());
  return QString::fromStdString(json["data"]["auth_data"].get<std::string>());
}

QString closed_address() {
  // A port closed and handed on could be taken by another test process's
  // server meanwhile; a claimed one stays unbound.
  return QStringLiteral("http://127.0.0.1:%1").arg(clash::test::reserve_loopback_port());
}

SilentServer::SilentServer() {
  server_.listen(QHostAddress::LocalHost, 0);
  // Accepted sockets stay children of the server, open and unanswered.
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(&server_);
    }
  });
}

QString SilentServer::address() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

DribblingServer::DribblingServer(std::chrono::milliseconds gap) {
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this, gap] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(&server_);
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{");
      auto* drip = new QTimer(socket);
      QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
      drip->start(gap);
    }
  });
}

QString DribblingServer::address() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

EndlessServer::EndlessServer(std::optional<qint64> length) {
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this, length] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(&server_);
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/yaml\r\nConnection: close\r\n");
      if (length) socket->write("Content-Length: " + QByteArray::number(*length) + "\r\n");
      socket->write("\r\n");
      // Keeps a little queued, so the body flows at the client's pace without piling up here.
      auto refill = [socket] {
        static const QByteArray chunk(256 * 1024, '#');
        while (socket->bytesToWrite() < 2 * chunk.size()) socket->write(chunk);
      };
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
      refill();
    }
  });
}

QString EndlessServer::address() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

}  // namespace tavro::testing
