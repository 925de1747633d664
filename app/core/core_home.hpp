#pragma once

#include "platform/file_lock.hpp"

#include <QDir>
#include <QFileDevice>
#include <QString>

#include <memory>

namespace tavro {

// The engine's home: "clash/" in the application data directory, the user's
// alone, holding the built-in assets, the subscription's files and the lock
// that keeps a second instance off them.
class CoreHome {
public:
  static constexpr QFileDevice::Permissions owner_only_file = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

  explicit CoreHome(std::unique_ptr<FileLock> lock = FileLock::create());

  // Makes the home below `app_data_dir` (empty: the platform's), copies the
  // assets from `assets_dir` (empty: found beside the program) and takes the
  // lock. Empty text on success, else the reason.
  QString prepare(const QString& app_data_dir, const QString& assets_dir);

  bool is_set() const { return set_; }
  const QDir& dir() const { return dir_; }
  QString config_path() const;   // the built-in profile
  QString profile_path() const;  // the subscription's
  QString part_path() const;     // the subscription download under way

  bool holds_lock() const { return lock_->held(); }
  void release_lock() { lock_->unlock(); }
  // The sign-out's clean-up: the subscription profile and the rule-provider
  // cache go with the user who downloaded them.
  void remove_subscription_files();

private:
  void take_lock();

  std::unique_ptr<FileLock> lock_;
  QDir dir_;
  bool set_ = false;
};

}  // namespace tavro
