#include "outbound/proxy.hpp"

#include "outbound/packet_session.hpp"

#include <boost/asio/error.hpp>

namespace clash {

namespace {
constexpr std::size_t history_limit = 10;
}

void Proxy::record_delay(int delay_ms) {
  std::lock_guard lock(mutex_);
  if (history_.size() == history_limit) history_.erase(history_.begin());
  history_.push_back({std::chrono::system_clock::now(), delay_ms < 0 ? -1 : delay_ms});
}

std::vector<DelayRecord> Proxy::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

asio::awaitable<PacketDialResult> Proxy::dial_udp(asio::any_io_executor, const Destination&, DialContext& context) {
  context.chains.push_back(name());
  co_return PacketDialResult{nullptr, "UDP is not supported through " + std::string(type_name()) + " nodes"};
}

int Proxy::last_delay() const {
  std::lock_guard lock(mutex_);
  return history_.empty() ? 0 : history_.back().delay;
}

}  // namespace clash
