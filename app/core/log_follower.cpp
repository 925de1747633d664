#include "core/log_follower.hpp"

#include <QFile>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace tavro {

namespace {

// Bounds one read, so a burst of lines cannot stall the window.
constexpr qint64 max_read = 1024 * 1024;

quint64 file_id(const QString& path) {
#if defined(Q_OS_UNIX)
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) == 0) return quint64(info.st_ino);
#else
  Q_UNUSED(path);
#endif
  return 0;
}

}  // namespace

LogFollower::LogFollower(QString path, qint64 first_bytes) : path_(std::move(path)), first_bytes_(first_bytes) {}

QStringList LogFollower::read_new_lines() {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const qint64 size = file.size();
  const quint64 id = file_id(path_);

  bool skip_to_line_start = false;
  if (!started_) {
    started_ = true;
    offset_ = std::max<qint64>(0, size - first_bytes_);
    // From the byte before, so a cut that falls on a line's start keeps that line.
    if (offset_ > 0) {
      --offset_;
      skip_to_line_start = true;
    }
  } else if (size < offset_ || (id != 0 && file_id_ != 0 && id != file_id_)) {
    offset_ = 0;  // rotated or cut: the new file from its start
    partial_.clear();
  }
  file_id_ = id;
  if (size == offset_ || !file.seek(offset_)) return {};

  QByteArray bytes = file.read(std::min(size - offset_, max_read));
  offset_ += bytes.size();
  if (skip_to_line_start) {
    const qsizetype first_end = bytes.indexOf('\n');
    bytes = first_end < 0 ? QByteArray() : bytes.mid(first_end + 1);
  }
  bytes.prepend(partial_);
  const qsizetype last_end = bytes.lastIndexOf('\n');
  if (last_end < 0) {
    partial_ = bytes;
    return {};
  }
  partial_ = bytes.mid(last_end + 1);
  bytes.truncate(last_end);

  QStringList lines;
  for (const QByteArray& line : bytes.split('\n')) {
    QByteArray text = line;
    if (text.endsWith('\r')) text.chop(1);
    if (!text.isEmpty()) lines << QString::fromUtf8(text);
  }
  return lines;
}

}  // namespace tavro
