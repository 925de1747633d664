#include "group/probe_slots.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

std::shared_ptr<ProbeSlots> ProbeSlots::make(asio::any_io_executor executor, std::size_t count) {
  return std::shared_ptr<ProbeSlots>(new ProbeSlots(std::move(executor), count));
}

ProbeSlots::Slot::~Slot() {
  if (owner_) owner_->taken_.try_receive([](boost::system::error_code) {});
}

asio::awaitable<std::optional<ProbeSlots::Slot>> ProbeSlots::take() {
  auto [ec] = co_await taken_.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return Slot(shared_from_this());
}

}  // namespace clash
