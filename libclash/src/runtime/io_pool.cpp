#include "runtime/io_pool.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>

namespace clash {

std::size_t IoPool::default_workers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 16);
}

IoPool::IoPool(std::size_t workers, std::function<void(const std::string&)> report) : report_(std::move(report)) {
  const std::size_t n = 1 + std::max<std::size_t>(workers, 1);
  for (std::size_t i = 0; i < n; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
}

IoPool::~IoPool() { stop(std::chrono::milliseconds(0), [] {}); }

void IoPool::start() {
  for (auto& io : contexts_) {
    work_.push_back(asio::make_work_guard(*io));
    threads_.emplace_back([this, &io = *io] {
      // splice(2) has no MSG_NOSIGNAL: a peer gone mid-relay would raise
      // SIGPIPE and end the host process. Blocked here, the call just fails
      // with EPIPE.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          // A coroutine let an exception escape; the others must go on.
          report_(e.what());
        }
      }
    });
  }
}

asio::io_context& IoPool::next_worker() {
  const std::size_t workers = contexts_.size() - 1;
  return *contexts_[1 + next_.fetch_add(1, std::memory_order_relaxed) % workers];
}

bool IoPool::all_stopped() const {
  return std::all_of(contexts_.begin(), contexts_.end(), [](const auto& io) { return io->stopped(); });
}

void IoPool::stop(std::chrono::milliseconds grace, const std::function<void()>& nudge) {
  work_.clear();
  if (threads_.empty()) return;
  const auto give_up = std::chrono::steady_clock::now() + grace;
  auto next_nudge = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (!all_stopped() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::chrono::steady_clock::now() >= next_nudge) {
      nudge();
      next_nudge += std::chrono::milliseconds(100);
    }
  }
  for (auto& io : contexts_) io->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace clash
