#pragma once

// The engine's log file, home_dir/logs/core.log, capped in size: when full it
// becomes core.log.1 and a new file starts.

#include "config/profile.hpp"

#include <cstdint>
#include <atomic>
#include <filesystem>
#include <fstream>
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

 private:
  void open_file();

  std::filesystem::path file_;
  std::uintmax_t cap_;
  std::atomic<LogLevel> level_;
  std::mutex mutex_;
  std::ofstream out_;
  std::uintmax_t written_ = 0;
};

std::string_view log_level_name(LogLevel level);

}  // namespace clash
