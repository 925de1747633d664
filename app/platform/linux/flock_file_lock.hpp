#pragma once

#include "platform/file_lock.hpp"

namespace tavro {

// flock(2) on a descriptor kept open while this object lives.
class FlockFileLock final : public FileLock {
public:
  FlockFileLock() = default;
  ~FlockFileLock() override;

  bool try_lock(const QString& path, QString* error) override;
  void unlock() override;
  bool held() const override { return held_; }

private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace tavro
