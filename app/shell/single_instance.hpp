#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tavro {

// One client per user session: a later launch asks the running one to show its
// window over a local socket, then ends.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QString socket_path = default_socket_path(), QObject* parent = nullptr);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // In the user's private runtime folder, so no other user can reach it.
  static QString default_socket_path();

  // True when a running instance took the request to show its window.
  bool ask_running_instance(int timeout_ms = 1000);
  // Takes the socket for this process; a socket file left by a crashed run is
  // replaced. False when it cannot listen (the client then runs on its own).
  bool listen();

 signals:
  void reopen_requested();

 private:
  QString socket_path_;
  QLocalServer* server_ = nullptr;
};

}  // namespace tavro
