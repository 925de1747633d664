#pragma once

#include <QString>
#include <QStringList>
#include <QtMessageHandler>

namespace tavro::testing {

// Collects every log line written while it lives, as "LEVEL message".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  // The lines that start with `prefix` after the level.
  QStringList starting_with(const QString& prefix) const;
  QString joined() const { return lines_.join(QLatin1Char('\n')); }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

  QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace tavro::testing
