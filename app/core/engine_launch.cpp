#include "core/engine_launch.hpp"

#include "core/controller_client.hpp"
#include "core/core_bridge.hpp"
#include "core/core_home.hpp"
#include "core/core_log.hpp"
#include "base/text_lookup.hpp"

#include <QRandomGenerator>

#include <array>

namespace tavro {
namespace {

// 32 bytes from the system's random source, as hex: the controller's secret for one run.
QByteArray fresh_controller_secret() {
  std::array<quint32, 8> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex();
}

}  // namespace

QString launch_engine(CoreBridge& bridge, ControllerClient& controller, const CoreHome& home, quint16 controller_port) {
  bridge.set_home_dir(home.dir().absolutePath());
  bridge.clash_init(home.dir().absolutePath());
  bridge.set_config(home.config_path());
  bridge.set_ext_controller(controller_port);
  // Set before the controller exists, so no other local program ever drives this engine.
  const QByteArray secret = fresh_controller_secret();
  if (const auto set = bridge.set_ext_controller_secret(secret); !set || *set.value != 0) {
    qCWarning(lc_core).noquote() << "controller secret error" << (set ? QStringLiteral("refused") : set.error);
  }
  controller.set_secret(secret);
  if (const auto parsed = bridge.parse_options(); parsed && *parsed.value == 0) {
    qCInfo(lc_core) << "parse ok";
  } else if (!parsed) {
    qCWarning(lc_core).noquote() << "parse options error" << parsed.error;
  } else {
    // Whatever holds the controller port now is not ours: nothing may be sent to it.
    controller.set_base_url(QUrl());
    const auto given = bridge.get_start_error();
    QString reason = given ? *given.value : QString();
    if (reason.isEmpty()) reason = lookup(QStringLiteral("代理核心无法启动"));
    qCCritical(lc_core).noquote() << "parse options error" << reason;
    return reason;
  }
  return QString();
}

}  // namespace tavro
