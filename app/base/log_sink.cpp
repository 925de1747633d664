/*
 * Receives Qt's log messages through one process-wide handler and writes each as a UTC-stamped,
 * scrubbed line to a size-limited file and, if asked, to stderr. install() publishes the sink,
 * after which handle_message() passes messages to write(). That method builds the line before
 * taking the mutex, then opens, rotates and writes the file while holding it.
 */
#include "base/log_sink.hpp"

#include "base/log_scrubber.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>

namespace tavro {

namespace {

// The message handler is a plain function: the installed sink is the one
// process-wide slot it reaches.
std::atomic<LogSink*> installed_sink{nullptr};

void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (LogSink* sink = installed_sink.load()) sink->write(type, context, message);
}

QLatin1StringView level_name(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return QLatin1StringView("debug");
    case QtInfoMsg: return QLatin1StringView("info");
    case QtWarningMsg: return QLatin1StringView("warning");
    case QtCriticalMsg: return QLatin1StringView("error");
    case QtFatalMsg: return QLatin1StringView("fatal");
  }
  return QLatin1StringView("info");
}

}  // namespace

LogSink::LogSink(QString file_path, qint64 max_bytes, bool to_stderr)
    : file_path_(std::move(file_path)), max_bytes_(max_bytes), to_stderr_(to_stderr) {}

LogSink::~LogSink() {
  if (installed_) {
    LogSink* self = this;
    // Only the sink still in the slot clears it and restores the earlier handler; one replaced by
    // a later install() leaves the newer one in place.
    if (installed_sink.compare_exchange_strong(self, nullptr)) qInstallMessageHandler(previous_);
  }
  QMutexLocker lock(&mutex_);
  file_.close();
}

// The folder depends on the application name, so that has to be set before this is called.
QString LogSink::default_file_path() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs/tavro.log");
}

void LogSink::install() {
  // The slot is filled before the handler goes live, since a message that finds it empty is
  // dropped.
  installed_sink.store(this);
  previous_ = qInstallMessageHandler(&handle_message);
  installed_ = true;
}

bool LogSink::open_file() {
  if (file_.isOpen()) return true;
  QDir().mkpath(QFileInfo(file_path_).absolutePath());
  file_.setFileName(file_path_);
  if (!file_.open(QIODevice::Append | QIODevice::WriteOnly)) return false;
  file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return true;
}

// Keeps a single older file. QFile::rename() does not overwrite, so the previous ".1" goes first;
// closing file_ makes the next open_file() open the path anew. Called with mutex_ held.
void LogSink::rotate() {
  file_.close();
  const QString old_path = file_path_ + QStringLiteral(".1");
  QFile::remove(old_path);
  QFile::rename(file_path_, old_path);
}

void LogSink::write(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  line += u' ';
  line += level_name(type);
  if (context.category && qstrcmp(context.category, "default") != 0) {
    line += u' ';
    line += QLatin1StringView(context.category);
  }
  line += QStringLiteral(": ");
  line += scrub_log_text(message);
  line += u'\n';
  const QByteArray bytes = line.toUtf8();

  QMutexLocker lock(&mutex_);
  if (to_stderr_ && type != QtDebugMsg) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
  }
  if (!open_file()) return;
  // With a limit of 1000 bytes and 900 in the file, a 100-byte line still fits and a 101-byte one
  // rotates first. An empty file is not rotated, so a line longer than the limit is still written.
  if (file_.size() > 0 && file_.size() + bytes.size() > max_bytes_) {
    rotate();
    if (!open_file()) return;
  }
  file_.write(bytes);
  // Qt ends the process after a fatal message returns from the handler, so a line left in the
  // buffer would be lost.
  file_.flush();
}

}  // namespace tavro
