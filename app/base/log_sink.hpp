#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace tavro {

// The process's Qt message handler: every line is scrubbed of secrets, then
// written to a size-capped file (one older file kept as ".1") and, from the
// info level up, to stderr: the terminal gets no debug lines (whole replies).
// Only one sink is installed at a time; destroying it restores the previous
// handler.
class LogSink {
 public:
  static constexpr qint64 default_max_bytes = 5 * 1024 * 1024;

  explicit LogSink(QString file_path, qint64 max_bytes = default_max_bytes, bool to_stderr = true);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // "<app data>/logs/tavro.log".
  static QString default_file_path();

  void install();
  const QString& file_path() const { return file_path_; }

  // Formats, scrubs and writes one message; the handler calls it.
  void write(QtMsgType type, const QMessageLogContext& context, const QString& message);

 private:
  bool open_file();
  void rotate();

  QString file_path_;
  qint64 max_bytes_;
  bool to_stderr_;
  QMutex mutex_;  // Qt may log from any thread.
  QFile file_;
  bool installed_ = false;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace tavro
