#pragma once

#include <QString>

#include <memory>

namespace tavro {

// An advisory lock on a file that another process trying the same file finds
// taken; the operating system drops it when this process ends, however it ends.
class FileLock {
public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  virtual ~FileLock() = default;

  // Creates the file (owner-only) when missing and takes the lock without
  // waiting; false with the reason when another process holds it or the file
  // cannot be opened. A later call tries again.
  virtual bool try_lock(const QString& path, QString* error) = 0;
  // Gives the lock up; the file stays.
  virtual void unlock() = 0;
  virtual bool held() const = 0;

  // The implementation for this operating system.
  static std::unique_ptr<FileLock> create();
};

}  // namespace tavro
