#include "platform/linux/flock_file_lock.hpp"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavro {

std::unique_ptr<FileLock> FileLock::create() { return std::make_unique<FlockFileLock>(); }

FlockFileLock::~FlockFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FlockFileLock::try_lock(const QString& path, QString* error) {
  if (held_) return true;
  if (fd_ < 0) fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  held_ = true;
  return true;
}

void FlockFileLock::unlock() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace tavro
