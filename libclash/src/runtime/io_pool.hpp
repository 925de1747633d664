#pragma once

// The engine's threads: one io_context each, so a connection stays on the
// thread that accepted it (no hand-offs, no locks in the scheduler). The
// control context carries the controller, health checks and timers; the
// workers carry the connections, each accepting its own. A control request
// may block its thread (a listener stop waits for its accept loop) without
// stalling any connection.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace clash {

namespace asio = boost::asio;

class IoPool {
 public:
  // The worker count for threads == 0: one per core, at least 2, at most 16.
  static std::size_t default_workers();

  // report gets what an escaped exception said; the thread goes on.
  IoPool(std::size_t workers, std::function<void(const std::string&)> report);
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  void start();
  // Lets every context run out of work, waits up to grace (calling
  // nudge every 100 ms, to cancel stragglers), then stops and joins.
  void stop(std::chrono::milliseconds grace, const std::function<void()>& nudge);

  asio::io_context& control() { return *contexts_.front(); }
  asio::io_context& next_worker();
  std::size_t worker_count() const { return contexts_.size() - 1; }
  asio::io_context& worker(std::size_t i) { return *contexts_[1 + i]; }
  std::size_t thread_count() const { return threads_.size(); }

 private:
  bool all_stopped() const;
  std::function<void(const std::string&)> report_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;  // control first
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace clash
