#include "shell/single_instance.hpp"

#include "base/log_categories.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace tavro {

namespace {

const QByteArray kShow = QByteArrayLiteral("show\n");

}  // namespace

SingleInstance::SingleInstance(QString socket_path, QObject* parent)
    : QObject(parent), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::default_socket_path() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  // One instance per set of preferences: a client started with another home is
  // another client.
  const QByteArray config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toUtf8();
  const QString key = QString::fromLatin1(QCryptographicHash::hash(config, QCryptographicHash::Sha1).toHex().left(12));
  return QDir(dir).filePath(QStringLiteral("tavro-pro-%1.socket").arg(key));
}

bool SingleInstance::ask_running_instance(int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(socket_path_);
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kShow);
  const bool sent = socket.waitForBytesWritten(timeout_ms);
  // The running instance closes the connection once it has read the request.
  socket.waitForDisconnected(timeout_ms);
  return sent;
}

bool SingleInstance::listen() {
  if (server_) return true;
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(socket_path_)) {
    // Nobody answered on it a moment ago, so the file is left from a run that crashed.
    QLocalServer::removeServer(socket_path_);
    if (!server->listen(socket_path_)) {
      qCWarning(lc_shell).noquote() << "single-instance socket unavailable:" << server->errorString();
      delete server;
      return false;
    }
  }
  connect(server, &QLocalServer::newConnection, this, [this, server] {
    while (QLocalSocket* peer = server->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (!peer->canReadLine() && peer->bytesAvailable() < kShow.size()) return;
        const QByteArray request = peer->read(64);
        peer->disconnectFromServer();
        if (request == kShow) emit reopen_requested();
      });
    }
  });
  server_ = server;
  return true;
}

}  // namespace tavro
