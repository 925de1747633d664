#include "shell/launch_at_login_service.hpp"

#include "base/app_info.hpp"

#include <QCoreApplication>

#if defined(Q_OS_LINUX)
#include "platform/linux/xdg_autostart.hpp"
#endif

namespace tavro {

namespace {

#if !defined(Q_OS_LINUX)
class NoLaunchAtLogin : public LaunchAtLogin {
 public:
  void configure(const QString&, const QString&) override {}
  bool is_enabled() const override { return false; }
  bool set_enabled(bool) override { return false; }
};
#endif

}  // namespace

LaunchAtLoginService::LaunchAtLoginService(std::unique_ptr<LaunchAtLogin> facility, QObject* parent)
    : QObject(parent), facility_(std::move(facility)) {}

LaunchAtLoginService::~LaunchAtLoginService() = default;

std::unique_ptr<LaunchAtLogin> LaunchAtLoginService::system_facility() {
#if defined(Q_OS_LINUX)
  return std::make_unique<XdgAutostart>();
#else
  return std::make_unique<NoLaunchAtLogin>();
#endif
}

bool LaunchAtLoginService::set_enabled(bool enabled) {
  const bool written = facility_->set_enabled(enabled);
  const bool now = facility_->is_enabled();
  if (now != enabled_) {
    enabled_ = now;
    emit enabled_changed(now);
  }
  return written && now == enabled;
}

QCoro::Task<std::unique_ptr<LaunchAtLoginService>> LaunchAtLoginService::create(
    std::unique_ptr<LaunchAtLogin> facility) {
  auto service = std::make_unique<LaunchAtLoginService>(std::move(facility));
  service->facility_->configure(AppInfo::name(), QCoreApplication::applicationFilePath());
  service->enabled_ = service->facility_->is_enabled();
  emit service->enabled_changed(service->enabled_);
  co_return service;
}

}  // namespace tavro
