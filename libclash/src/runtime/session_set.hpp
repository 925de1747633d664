#pragma once

// Every coroutine an engine runs (listeners, sessions, timers), each with a
// cancellation slot, so shutdown can end them all. A worker's io_context runs
// on one thread, so its sessions need no strand; callers that share a context
// between threads pass a strand. An exception that escapes a coroutine is
// logged as loudly as the error funnel says. The record is split in shards
// picked by the spawning thread, so workers that start and end their own
// sessions do not wait on each other's lock.

#include "runtime/logger.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace clash {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

class SessionSet {
 public:
  explicit SessionSet(Logger& logger) : logger_(logger) {}
  SessionSet(const SessionSet&) = delete;
  SessionSet& operator=(const SessionSet&) = delete;

  // make(close) gives the awaitable to run; close ends it from any thread.
  // Returns the same close function.
  template <class Executor, class Make>
  std::function<void()> spawn(Executor executor, Make&& make) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    const std::uint64_t id = add(Entry{executor, signal});
    std::function<void()> close = [executor, weak = std::weak_ptr<asio::cancellation_signal>(signal)] {
      asio::post(executor, [weak] {
        if (auto s = weak.lock()) s->emit(asio::cancellation_type::terminal);
      });
    };
    asio::co_spawn(executor, make(close),
                   asio::bind_cancellation_slot(signal->slot(), [this, id, signal](std::exception_ptr e) {
                     erase(id);
                     if (e) report(e);
                   }));
    return close;
  }

  void cancel_all();
  // Drops the record of every session still running, once the threads are
  // gone: their executors must not outlive the io_context that serves them.
  void forget_all();
  std::size_t size() const;

 private:
  struct Entry {
    asio::any_io_executor executor;
    std::weak_ptr<asio::cancellation_signal> signal;
  };
  // An id names its shard in its low bits.
  static constexpr std::size_t shard_count = 64;
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::uint64_t next = 0;
    std::unordered_map<std::uint64_t, Entry> entries;
  };

  std::uint64_t add(Entry entry);
  void erase(std::uint64_t id);
  void report(const std::exception_ptr& e);

  Logger& logger_;
  std::array<Shard, shard_count> shards_;
};

}  // namespace clash
