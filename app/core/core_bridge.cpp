#include "core/core_bridge.hpp"

#include "base/qt_scheduler.hpp"
#include "core/core_log.hpp"
#include "core/delay_port.hpp"

#include "clash.h"

#include <QCoroSignal>
#include <QStringDecoder>

#include <cstdlib>
#include <cstring>

namespace tavro {

struct CoreBridge::Symbols {
  void* init_native_api_bridge = nullptr;
  void* set_home_dir = nullptr;
  void* clash_init = nullptr;
  void* set_config = nullptr;
  void* set_ext_controller = nullptr;
  void* set_ext_controller_secret = nullptr;
  void* parse_options = nullptr;
  void* get_start_error = nullptr;
  void* get_configs = nullptr;
  void* change_config_field = nullptr;
  void* get_proxies = nullptr;
  void* is_config_valid = nullptr;
  void* get_traffic = nullptr;
  void* change_proxy = nullptr;
  void* async_test_delay = nullptr;
};

namespace {

// The slot the core services share; the library itself is never closed, because
// the engine's threads and the bridge's callback live in it.
std::unique_ptr<CoreBridge>& slot() {
  static std::unique_ptr<CoreBridge> bridge;
  return bridge;
}

void post_message(int64_t port, const char* message, void*) {
  if (message) DelayPort::post(port, QByteArray(message));
}

const ClashNativeBridge native_bridge{CLASH_NATIVE_BRIDGE_VERSION, &post_message, nullptr};

// A zero-terminated UTF-8 copy from the C allocator, freed after the call
// (the library copies what it keeps).
struct CText {
  char* data = nullptr;
  QString error;

  explicit CText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::size_t size = static_cast<std::size_t>(utf8.size()) + 1;
    data = static_cast<char*>(std::malloc(size));
    if (!data) {
      error = QStringLiteral("cannot allocate %1 bytes").arg(size);
      return;
    }
    std::memcpy(data, utf8.constData(), size);
  }
  ~CText() { std::free(data); }
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;
};

BridgeResult<QString> decode(const char* text, const char* entry) {
  if (!text) return BridgeResult<QString>::fail(QStringLiteral("%1 returned null").arg(QLatin1String(entry)));
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString out = decoder.decode(QByteArrayView(text, static_cast<qsizetype>(std::strlen(text))));
  if (decoder.hasError()) {
    return BridgeResult<QString>::fail(QStringLiteral("%1 returned malformed UTF-8").arg(QLatin1String(entry)));
  }
  return {std::move(out), {}};
}

template <class Fn>
Fn* as(void* symbol) {
  return reinterpret_cast<Fn*>(symbol);
}

}  // namespace

CoreBridge::CoreBridge(SharedLibrary library)
    : library_(std::move(library)), symbols_(std::make_unique<Symbols>()),
      scheduler_(&system_scheduler()) {}

CoreBridge::~CoreBridge() = default;

QString CoreBridge::library_file_name(HostOs os) {
  switch (os) {
    case HostOs::windows: return QStringLiteral("libclash.dll");
    case HostOs::macos: return QStringLiteral("libclash.dylib");
    case HostOs::other: break;
  }
  return QStringLiteral("libclash.so");
}

CoreBridge::HostOs CoreBridge::host_os() {
#if defined(Q_OS_WIN)
  return HostOs::windows;
#elif defined(Q_OS_MACOS)
  return HostOs::macos;
#else
  return HostOs::other;
#endif
}

QString CoreBridge::open(const QString& file) {
  QString why;
  auto library = SharedLibrary::open(file, SharedLibrary::Binding::lazy, why);
  if (!library) return QStringLiteral("cannot open %1: %2").arg(file, why);
  auto bridge = std::unique_ptr<CoreBridge>(new CoreBridge(std::move(*library)));
  QString error;
  void* init = bridge->resolve("init_native_api_bridge", bridge->symbols_->init_native_api_bridge, error);
  if (!init) return error;
  as<void(void*)>(init)(const_cast<ClashNativeBridge*>(&native_bridge));
  slot() = std::move(bridge);
  return QString();
}

CoreBridge* CoreBridge::current() { return slot().get(); }

void* CoreBridge::resolve(const char* name, void*& symbol, QString& error) {
  if (!symbol) {
    symbol = library_.symbol(name);
    if (!symbol) error = QStringLiteral("%1 has no entry point %2").arg(library_.file(), QLatin1String(name));
  }
  return symbol;
}

#define TAVRO_RESOLVE(name, result_type)                       \
  QString error;                                               \
  void* fn = resolve(#name, symbols_->name, error);            \
  if (!fn) return BridgeResult<result_type>::fail(error);

BridgeResult<qint64> CoreBridge::set_home_dir(const QString& path) {
  TAVRO_RESOLVE(set_home_dir, qint64)
  CText arg(path);
  if (!arg.data) return BridgeResult<qint64>::fail(arg.error);
  return {as<int64_t(const char*)>(fn)(arg.data), {}};
}

BridgeResult<qint64> CoreBridge::clash_init(const QString& home_dir) {
  TAVRO_RESOLVE(clash_init, qint64)
  CText arg(home_dir);
  if (!arg.data) return BridgeResult<qint64>::fail(arg.error);
  return {as<int64_t(const char*)>(fn)(arg.data), {}};
}

BridgeResult<qint64> CoreBridge::set_config(const QString& path) {
  TAVRO_RESOLVE(set_config, qint64)
  CText arg(path);
  if (!arg.data) return BridgeResult<qint64>::fail(arg.error);
  return {as<int64_t(const char*)>(fn)(arg.data), {}};
}

BridgeResult<qint64> CoreBridge::set_ext_controller(int port) {
  TAVRO_RESOLVE(set_ext_controller, qint64)
  return {as<int64_t(int64_t)>(fn)(port), {}};
}

BridgeResult<qint64> CoreBridge::set_ext_controller_secret(const QByteArray& secret) {
  TAVRO_RESOLVE(set_ext_controller_secret, qint64)
  CText arg{QString::fromLatin1(secret)};
  if (!arg.data) return BridgeResult<qint64>::fail(arg.error);
  return {as<int64_t(const char*)>(fn)(arg.data), {}};
}

BridgeResult<int> CoreBridge::parse_options() {
  TAVRO_RESOLVE(parse_options, int)
  return {static_cast<int>(as<uint8_t()>(fn)()), {}};
}

BridgeResult<QString> CoreBridge::get_start_error() {
  TAVRO_RESOLVE(get_start_error, QString)
  return decode(as<const char*()>(fn)(), "get_start_error");
}

BridgeResult<QString> CoreBridge::get_configs() {
  TAVRO_RESOLVE(get_configs, QString)
  return decode(as<const char*()>(fn)(), "get_configs");
}

BridgeResult<qint64> CoreBridge::change_config_field(const QString& json) {
  TAVRO_RESOLVE(change_config_field, qint64)
  CText arg(json);
  if (!arg.data) return BridgeResult<qint64>::fail(arg.error);
  return {as<int64_t(const char*)>(fn)(arg.data), {}};
}

BridgeResult<QString> CoreBridge::get_proxies() {
  TAVRO_RESOLVE(get_proxies, QString)
  return decode(as<const char*()>(fn)(), "get_proxies");
}

BridgeResult<qint64> CoreBridge::is_config_valid(const QString& path) {
  TAVRO_RESOLVE(is_config_valid, qint64)
  CText arg(path);
  if (!arg.data) return BridgeResult<qint64>::fail(arg.error);
  return {as<int64_t(const char*)>(fn)(arg.data), {}};
}

BridgeResult<QString> CoreBridge::get_traffic() {
  TAVRO_RESOLVE(get_traffic, QString)
  return decode(as<const char*()>(fn)(), "get_traffic");
}

BridgeResult<qint64> CoreBridge::change_proxy(const QString& group, const QString& node) {
  TAVRO_RESOLVE(change_proxy, qint64)
  CText group_arg(group);
  CText node_arg(node);
  if (!group_arg.data) return BridgeResult<qint64>::fail(group_arg.error);
  if (!node_arg.data) return BridgeResult<qint64>::fail(node_arg.error);
  return {as<int64_t(const char*, const char*)>(fn)(group_arg.data, node_arg.data), {}};
}

BridgeResult<bool> CoreBridge::async_test_delay(const QString& name, const QString& url, qint64 timeout_ms,
                                                qint64 port) {
  TAVRO_RESOLVE(async_test_delay, bool)
  CText name_arg(name);
  CText url_arg(url);
  if (!name_arg.data) return BridgeResult<bool>::fail(name_arg.error);
  if (!url_arg.data) return BridgeResult<bool>::fail(url_arg.error);
  as<void(const char*, const char*, int64_t, int64_t)>(fn)(name_arg.data, url_arg.data, timeout_ms, port);
  return {true, {}};
}

#undef TAVRO_RESOLVE

QCoro::Task<int> CoreBridge::test_delay(QString name) {
  auto port = std::make_shared<DelayPort>();
  const auto started = async_test_delay(name, test_url_, test_timeout_.count(), port->id());
  if (!started) {
    qCWarning(lc_core).noquote() << "test delay failed:" << started.error;
    co_return -1;
  }
  // Whichever of the limit and the message comes first decides. The limit
  // belongs to this frame: it ends with the measurement instead of sleeping on.
  const auto limit_after = test_timeout_ + (delay_limit - std::chrono::milliseconds(delay_timeout_ms));
  const Scheduler::Call limit = scheduler_->after(limit_after, [p = port.get()] { p->complete(-1); });
  if (!port->is_complete()) co_await qCoro(port.get(), &DelayPort::completed);
  co_return port->value();
}

}  // namespace tavro
