#pragma once

#include "base/scheduler.hpp"
#include "core/core_result.hpp"
#include "base/preference_keys.hpp"
#include "platform/shared_library.hpp"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavro {

template <class T>
using BridgeResult = CoreResult<T>;

// The engine library opened at run time: its C entry points, resolved by name on
// first use, with texts as UTF-8 in and strict UTF-8 out. The only code that
// knows the C interface.
class CoreBridge {
public:
  enum class HostOs { windows, macos, other };

  static constexpr std::chrono::milliseconds delay_limit{6000};
  static constexpr qint64 delay_timeout_ms = preference_defaults::latency_timeout_ms;

  ~CoreBridge();
  CoreBridge(const CoreBridge&) = delete;
  CoreBridge& operator=(const CoreBridge&) = delete;

  static QString library_file_name(HostOs os);
  static HostOs host_os();

  // Opens the library (by its bare name unless told otherwise, so the loader's
  // search finds it beside libtavro) and puts a new bridge into the process-wide
  // slot. Answers the error text, empty on success.
  static QString open(const QString& file = library_file_name(host_os()));
  // The bridge in the slot; null before the first successful open.
  static CoreBridge* current();

  BridgeResult<qint64> set_home_dir(const QString& path);
  BridgeResult<qint64> clash_init(const QString& home_dir);
  BridgeResult<qint64> set_config(const QString& path);
  BridgeResult<qint64> set_ext_controller(int port);
  BridgeResult<qint64> set_ext_controller_secret(const QByteArray& secret);
  BridgeResult<int> parse_options();
  // Why the last parse_options failed; empty after a success.
  BridgeResult<QString> get_start_error();
  BridgeResult<QString> get_configs();
  BridgeResult<qint64> change_config_field(const QString& json);
  BridgeResult<QString> get_proxies();
  BridgeResult<qint64> is_config_valid(const QString& path);
  BridgeResult<QString> get_traffic();
  BridgeResult<qint64> change_proxy(const QString& group, const QString& node);
  BridgeResult<bool> async_test_delay(const QString& name, const QString& url, qint64 timeout_ms, qint64 port);


  // One latency measurement in milliseconds; -1 on any failure or when no answer
  // came within delay_limit. Never fails.
  QCoro::Task<int> test_delay(QString name);

  void set_test_url(QString url) { test_url_ = std::move(url); }
  // The engine's own time-out for one measurement; the limit stays a second longer.
  void set_test_timeout(std::chrono::milliseconds timeout) { test_timeout_ = timeout; }
  // The latency limit's time; tests move it by hand.
  void set_scheduler(Scheduler& scheduler) { scheduler_ = &scheduler; }

private:
  struct Symbols;

  explicit CoreBridge(SharedLibrary library);
  void* resolve(const char* name, void*& slot, QString& error);

  SharedLibrary library_;
  std::unique_ptr<Symbols> symbols_;
  QString test_url_;
  std::chrono::milliseconds test_timeout_{delay_timeout_ms};
  Scheduler* scheduler_;
};

}  // namespace tavro
