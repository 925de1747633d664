#pragma once

#include "engine/io_pool.hpp"
#include "engine/session_set.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>

namespace clash {

struct Accepted {
  Strand strand;  // the session's own, the socket's executor
  asio::ip::tcp::socket socket;
};

// The next connection, accepted onto a fresh strand; none once the acceptor
// is closed. Other failures (out of descriptors or similar) pause briefly and
// try again instead of spinning.
asio::awaitable<std::optional<Accepted>> accept_next(asio::ip::tcp::acceptor& acceptor, asio::io_context& io);
// The same, onto the pool's next worker.
asio::awaitable<std::optional<Accepted>> accept_next(asio::ip::tcp::acceptor& acceptor, IoPool& pool);

}  // namespace clash
