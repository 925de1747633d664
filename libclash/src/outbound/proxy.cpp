#include "outbound/proxy.hpp"

#include "outbound/packet_session.hpp"

#include <boost/asio/error.hpp>

namespace clash {

namespace {
constexpr std::size_t history_limit = 10;
}

DialFailure dial_failure_of(const error_code& ec) {
  // The connect filter's refusal: the destination is this host's own.
  if (ec == asio::error::access_denied) return DialFailure::not_allowed;
  if (ec == asio::error::connection_refused) return DialFailure::refused;
  if (ec == asio::error::network_unreachable || ec == asio::error::network_down) return DialFailure::network_unreachable;
  if (ec == asio::error::host_unreachable || ec == asio::error::host_not_found ||
      ec == asio::error::host_not_found_try_again || ec == asio::error::no_data)
    return DialFailure::host_unreachable;
  if (ec == asio::error::timed_out) return DialFailure::timed_out;
  return DialFailure::general;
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
