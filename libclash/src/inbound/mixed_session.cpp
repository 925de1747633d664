#include "inbound/mixed_session.hpp"

#include "inbound/http_session.hpp"
#include "inbound/socks5_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

namespace clash {

asio::awaitable<void> serve_mixed(asio::ip::tcp::socket socket, SessionContext context) {
  unsigned char first = 0;
  // The first byte is usually there with the connection: a peek that finds
  // it needs no trip through the scheduler.
  ssize_t peeked = socket.native_non_blocking() ? ::recv(socket.native_handle(), &first, 1, MSG_PEEK) : -1;
  if (peeked == 0) co_return;
  if (peeked < 0) {
    auto [ec, n] = co_await socket.async_receive(asio::buffer(&first, 1), asio::socket_base::message_peek,
                                                 asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) co_return;
  }
  if (first == 0x05) {
    co_await serve_socks5(std::move(socket), context);
  } else {
    co_await serve_http(std::move(socket), context);
  }
}

}  // namespace clash
