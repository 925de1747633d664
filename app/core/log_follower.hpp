#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tavro {

// Follows a log file that another writer appends to: each read returns the
// lines completed since the last one, reading only what was added. A file that
// was rotated (renamed away and begun anew) or cut is followed from its start.
class LogFollower {
 public:
  // The first read starts no more than `first_bytes` before the end, at a
  // line's start: a long log is not read whole when the view opens.
  explicit LogFollower(QString path, qint64 first_bytes = 256 * 1024);

  // The new complete lines, oldest first; a line still being written waits
  // for its end. Empty when the file is missing or unreadable.
  QStringList read_new_lines();

  const QString& path() const { return path_; }

 private:
  QString path_;
  qint64 first_bytes_;
  bool started_ = false;
  qint64 offset_ = 0;
  quint64 file_id_ = 0;  // inode of the file read last, 0 when unknown
  QByteArray partial_;
};

}  // namespace tavro
