#pragma once

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavro {

// The GNOME proxy settings are one store for the whole test session, and ctest
// runs tests side by side: tests that change them hold this lock while they do.
class GsettingsLock {
public:
  GsettingsLock() {
    fd_ = ::open(QFile::encodeName(QDir::home().filePath(QStringLiteral(".tavro-gsettings.lock"))).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~GsettingsLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  GsettingsLock(const GsettingsLock&) = delete;
  GsettingsLock& operator=(const GsettingsLock&) = delete;

private:
  int fd_ = -1;
};

}  // namespace tavro
