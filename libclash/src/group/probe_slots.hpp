#pragma once

// A bound on the health-check probes an engine runs at once. Every group
// probes every member each interval; a profile of a few hundred nodes in
// several groups would otherwise open all those connections in the same
// instant. Probes over the bound wait for a slot in turn.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace clash {

namespace asio = boost::asio;

class ProbeSlots : public std::enable_shared_from_this<ProbeSlots> {
 public:
  static constexpr std::size_t per_engine = 32;

  // Owned by shared_ptr: every slot taken keeps its ProbeSlots alive.
  static std::shared_ptr<ProbeSlots> make(asio::any_io_executor executor, std::size_t count = per_engine);
  ProbeSlots(const ProbeSlots&) = delete;
  ProbeSlots& operator=(const ProbeSlots&) = delete;

  // A slot, given back when it is destroyed.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<ProbeSlots> owner) : owner_(std::move(owner)) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) noexcept = default;
    ~Slot();

   private:
    std::shared_ptr<ProbeSlots> owner_;
  };

  // Waits for a free slot; nothing when the wait was cancelled.
  asio::awaitable<std::optional<Slot>> take();

 private:
  ProbeSlots(asio::any_io_executor executor, std::size_t count) : taken_(std::move(executor), count) {}
  // One buffered message per slot in use: a send waits while all are taken.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> taken_;
};

}  // namespace clash
