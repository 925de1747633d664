#include "outbound/direct_proxy.hpp"

#include "outbound/socket_stream.hpp"
#include "outbound/tcp_connect.hpp"

namespace clash {

asio::awaitable<DialResult> DirectProxy::dial(asio::any_io_executor executor, const Destination& dst,
                                              DialContext& context) {
  context.chains.push_back(name());
  auto [ec, socket] = co_await connect_tcp(executor, dst.host, dst.ip, dst.port, context.connect_timeout);
  if (ec) co_return DialResult{nullptr, "connect " + dst.host + ":" + std::to_string(dst.port) + ": " + ec.message()};
  co_return DialResult{std::make_unique<SocketStream>(std::move(socket)), {}};
}

}  // namespace clash
