#include "log_capture.hpp"

namespace tavro::testing {

namespace {
LogCapture* active = nullptr;
}

LogCapture::LogCapture() {
  active = this;
  previous_ = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture() {
  qInstallMessageHandler(previous_);
  active = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (active == nullptr) {
    return;
  }
  const char* level = type == QtDebugMsg     ? "DEBUG"
                      : type == QtInfoMsg    ? "INFO"
                      : type == QtWarningMsg ? "WARNING"
                                             : "ERROR";
  active->lines_.append(QLatin1String(level) + QLatin1Char(' ') + message);
}

QStringList LogCapture::starting_with(const QString& prefix) const {
  QStringList found;
  for (const QString& line : lines_) {
    if (line.section(QLatin1Char(' '), 1).startsWith(prefix)) {
      found.append(line);
    }
  }
  return found;
}

}  // namespace tavro::testing
