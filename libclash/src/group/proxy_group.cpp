#include "group/proxy_group.hpp"

namespace clash {

ProxyGroup::ProxyGroup(std::string name, std::vector<std::shared_ptr<Proxy>> members)
    : Proxy(std::move(name)), members_(std::move(members)) {}

asio::awaitable<DialResult> ProxyGroup::dial(asio::any_io_executor executor, const Destination& dst,
                                             DialContext& context) {
  used_.store(true);
  auto& member = current();
  auto result = co_await member.dial(executor, dst, context);
  context.chains.push_back(name());
  co_return result;
}

asio::awaitable<PacketDialResult> ProxyGroup::dial_udp(asio::any_io_executor executor, const Destination& first,
                                                      DialContext& context) {
  used_.store(true);
  auto result = co_await current().dial_udp(executor, first, context);
  context.chains.push_back(name());
  co_return result;
}

}  // namespace clash
