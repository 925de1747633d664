#pragma once

#include <QCoroTask>
#include <QIODevice>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tavro {

// One GET streamed into a sink, with its own network client. Every wait has a
// deadline: the response head must arrive within send_timeout, the whole body
// within receive_timeout after it. A body past max_bytes ends the transfer.
class HttpDownload {
public:
  // Twice what the engine takes as a profile: a fast link fills gigabytes
  // within the time-out, so an endless body must end long before it.
  static constexpr qint64 default_max_bytes = 32 * 1024 * 1024;

  struct Options {
    QByteArray user_agent = "clash";
    std::chrono::milliseconds send_timeout{15000};
    std::chrono::milliseconds receive_timeout{15000};
    qint64 max_bytes = default_max_bytes;  // -1: no cap
    bool log_progress = true;
  };

  struct Result {
    bool ok = false;
    int status = 0;
    qint64 bytes = 0;
    QString error;  // set when !ok
    // What the server says of the subscription, when it says it: the traffic
    // figures ("upload=N; download=N; total=N; expire=N") and the hours between updates.
    QByteArray userinfo;
    QByteArray update_interval;
  };

  static QCoro::Task<Result> get(QUrl url, QIODevice* sink, Options options);
};

}  // namespace tavro
