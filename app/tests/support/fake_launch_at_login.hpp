#pragma once

#include "platform/launch_at_login.hpp"

namespace tavro {

// Answers a fixed state and records the configuration; for tests.
class FakeLaunchAtLogin : public LaunchAtLogin {
 public:
  explicit FakeLaunchAtLogin(bool enabled) : enabled_(enabled) {}

  void configure(const QString& app_name, const QString& executable_path) override {
    name = app_name;
    path = executable_path;
  }
  bool is_enabled() const override { return enabled_; }
  bool set_enabled(bool enabled) override {
    enabled_ = enabled;
    return true;
  }

  QString name;
  QString path;

 private:
  bool enabled_;
};

}  // namespace tavro
