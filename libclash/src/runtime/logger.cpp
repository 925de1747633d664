#include "runtime/logger.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clash {

Logger::Logger(std::filesystem::path file, LogLevel level, std::uintmax_t cap)
    : file_(std::move(file)), cap_(cap), level_(level) {
  if (file_.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all, ec);
  open_file();
}

void Logger::open_file() {
  std::error_code ec;
  written_ = std::filesystem::exists(file_, ec) ? std::filesystem::file_size(file_, ec) : 0;
  if (ec) written_ = 0;
  // The log names the hosts the user visits: readable by the user only, and
  // created so (an ofstream would create it with the umask's mode).
  if (const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  out_.open(file_, std::ios::app | std::ios::binary);
}

bool Logger::enabled(LogLevel level) const {
  const auto current = level_.load();
  return current != LogLevel::silent && level != LogLevel::silent &&
         static_cast<int>(level) <= static_cast<int>(current);
}

std::unique_ptr<Logger::Subscription> Logger::subscribe(Sink sink) {
  std::lock_guard lock(sinks_mutex_);
  const auto id = next_sink_++;
  sinks_.emplace(id, std::move(sink));
  sink_count_.store(sinks_.size());
  return std::make_unique<Subscription>(*this, id);
}

void Logger::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(sinks_mutex_);
  sinks_.erase(id);
  sink_count_.store(sinks_.size());
}

std::size_t Logger::subscriber_count() const { return sink_count_.load(); }

void Logger::write(LogLevel level, std::string_view line) {
  if (!enabled(level)) return;
  if (sink_count_.load() != 0) {
    std::lock_guard lock(sinks_mutex_);
    for (const auto& [id, sink] : sinks_) sink(level, line);
  }
  if (file_.empty()) return;
  const auto now = std::chrono::system_clock::now();
  const auto secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string text = std::string(stamp) + " " + std::string(log_level_name(level)) + " " + std::string(line) + "\n";

  std::lock_guard lock(mutex_);
  if (written_ + text.size() > cap_) {
    out_.close();
    std::error_code ec;
    auto old = file_;
    old += ".1";
    std::filesystem::rename(file_, old, ec);
    open_file();
  }
  out_ << text;
  out_.flush();
  written_ += text.size();
}

}  // namespace clash
