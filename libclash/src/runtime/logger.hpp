#pragma once

// The engine's log file, home_dir/logs/core.log, capped in size: when full it
// becomes core.log.1 and a new file starts.

#include "config/profile.hpp"
#include "config/setting_values.hpp"

#include <cstdint>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <mutex>
#include <string_view>

namespace clash {

class Logger {
 public:
  static constexpr std::uintmax_t default_cap = 4 * 1024 * 1024;

  // An empty path logs nowhere.
  explicit Logger(std::filesystem::path file, LogLevel level, std::uintmax_t cap = default_cap);

  void set_level(LogLevel level) { level_.store(level); }
  LogLevel level() const { return level_.load(); }
  bool enabled(LogLevel level) const;
  void write(LogLevel level, std::string_view line);

  // Gets every line written (at the logger's level) until the subscription
  // ends; runs on the writing thread, under a lock, and must not log.
  using Sink = std::function<void(LogLevel, std::string_view)>;
  class Subscription {
   public:
    Subscription(Logger& logger, std::uint64_t id) : logger_(&logger), id_(id) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { logger_->unsubscribe(id_); }

   private:
    Logger* logger_;
    std::uint64_t id_;
  };
  [[nodiscard]] std::unique_ptr<Subscription> subscribe(Sink sink);
  std::size_t subscriber_count() const;

 private:
  void unsubscribe(std::uint64_t id);
  void open_file();

  std::filesystem::path file_;
  std::uintmax_t cap_;
  std::atomic<LogLevel> level_;
  std::mutex mutex_;
  std::ofstream out_;
  std::uintmax_t written_ = 0;

  mutable std::mutex sinks_mutex_;
  std::uint64_t next_sink_ = 1;
  std::map<std::uint64_t, Sink> sinks_;
  std::atomic<std::size_t> sink_count_{0};  // lets a line with no listener skip the lock
};

}  // namespace clash
