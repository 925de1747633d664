#pragma once

#include <QByteArray>
#include <QObject>

#include <optional>

namespace tavro {

// A one-shot receive port for one latency measurement. The engine posts to it by
// number from its own threads; delivery happens on the UI thread and only while
// the port still exists, so a measurement that is given up can never be answered.
class DelayPort : public QObject {
  Q_OBJECT

public:
  DelayPort();
  ~DelayPort() override;
  DelayPort(const DelayPort&) = delete;
  DelayPort& operator=(const DelayPort&) = delete;

  qint64 id() const { return id_; }
  bool is_complete() const { return value_.has_value(); }
  int value() const { return value_.value_or(-1); }
  // The first completion wins; later ones are ignored.
  void complete(int delay_ms);

  // Thread-safe: queues a message for port `id` into the UI event loop.
  static void post(qint64 id, QByteArray message);

signals:
  void completed(int delay_ms);

private:
  static void deliver(qint64 id, const QByteArray& message);

  qint64 id_;
  std::optional<int> value_;
};

}  // namespace tavro
