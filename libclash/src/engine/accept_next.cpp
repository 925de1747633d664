#include "engine/accept_next.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

namespace {

template <class Pick>
asio::awaitable<std::optional<Accepted>> accept_onto(asio::ip::tcp::acceptor& acceptor, Pick pick) {
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    auto strand = asio::make_strand(pick());
    auto [ec, socket] = co_await acceptor.async_accept(strand, use_tuple);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return std::nullopt;
    if (!ec) co_return Accepted{strand, std::move(socket)};
    asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
    co_await pause.async_wait(use_tuple);
  }
}

}  // namespace

asio::awaitable<std::optional<Accepted>> accept_next(asio::ip::tcp::acceptor& acceptor, asio::io_context& io) {
  return accept_onto(acceptor, [&io]() -> asio::io_context& { return io; });
}

asio::awaitable<std::optional<Accepted>> accept_next(asio::ip::tcp::acceptor& acceptor, IoPool& pool) {
  return accept_onto(acceptor, [&pool]() -> asio::io_context& { return pool.next_worker(); });
}

}  // namespace clash
