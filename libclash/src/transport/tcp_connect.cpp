/*
 * Opens a TCP connection under one time limit that spans name lookup and every connection attempt.
 * A known, permitted address is tried straight away, and a timer is created only if that attempt
 * is still running. Otherwise the addresses are gathered, filtered and tried one after another
 * while the timer runs beside them. All attempts share one socket object, reopened each time, and
 * the caller receives it connected on success or closed on failure.
 */
#include "transport/tcp_connect.hpp"

#include "transport/bind_interface.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <tuple>
#include <vector>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

// Call it only once the socket has turned writable: SO_ERROR also reads 0 while a connect is still
// in progress. A value of 0 becomes an error_code that tests false, meaning connected. Reading the
// option clears it, so the outcome can be fetched once.
error_code connect_outcome(tcp::socket& socket) {
  int failure = 0;
  socklen_t length = sizeof failure;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
    return error_code(errno, boost::system::system_category());
  return error_code(failure, boost::system::system_category());
}

// A non-blocking connect(2) on a fresh socket kept on interface_name (when
// given); its outcome, or none while the handshake runs. To loopback and
// near hosts it has often finished within connect(2): a poll then saves
// re-arming the descriptor and a trip through the reactor.
std::optional<error_code> start_connect(tcp::socket& socket, const tcp::endpoint& endpoint,
                                        const std::string& interface_name) {
  error_code ec;
  // Drops the previous attempt's descriptor; the next endpoint may be of another address family,
  // such as IPv4 after IPv6, and needs a socket of its own.
  if (socket.is_open()) socket.close(ec);
  socket.open(endpoint.protocol(), ec);
  // Binding has to precede connect, which is when the kernel picks the route. Non-blocking mode
  // must also be set by then, or connect would hold up the thread for the whole handshake.
  if (!ec) ec = bind_to_interface(socket.native_handle(), interface_name);
  if (!ec) socket.native_non_blocking(true, ec);
  if (ec) return ec;
  if (::connect(socket.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0)
    return error_code{};
  if (errno != EINPROGRESS) return error_code(errno, boost::system::system_category());
  pollfd done{socket.native_handle(), POLLOUT, 0};
  // With a timeout of 0 the poll returns immediately. A result of 1 means the attempt is over,
  // successfully or not; anything else leaves it to finish_connect.
  if (::poll(&done, 1, 0) != 1) return std::nullopt;
  return connect_outcome(socket);
}

// The outcome of a connect in progress, read from SO_ERROR once the socket
// turns writable. asio's own connect also polls the socket after the wake-up
// and leaves the mode for the relay to set again: two system calls more.
asio::awaitable<error_code> finish_connect(tcp::socket& socket) {
  if (auto [wec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple); wec) co_return wec;
  co_return connect_outcome(socket);
}

asio::awaitable<error_code> connect_one(tcp::socket& socket, const tcp::endpoint& endpoint,
                                        const std::string& interface_name) {
  // Tests whether an outcome exists, not whether it is a success: a refused connection also
  // returns here, with its error.
  if (auto done = start_connect(socket, endpoint, interface_name)) co_return *done;
  co_return co_await finish_connect(socket);
}

// Tries each endpoint the filter allows, in order; the last failure counts.
asio::awaitable<error_code> connect_each(tcp::socket& socket, std::vector<tcp::endpoint> endpoints,
                                         const ConnectFilter& filter, const std::string& interface_name) {
  // An empty filter allows every endpoint.
  if (filter) std::erase_if(endpoints, [&filter](const tcp::endpoint& e) { return !filter(e); });
  if (endpoints.empty()) co_return error_code(asio::error::access_denied);
  error_code ec;
  for (const auto& endpoint : endpoints) {
    ec = co_await connect_one(socket, endpoint, interface_name);
    // An aborted wait means the attempt was cancelled, as when the timer wins, so the remaining
    // endpoints are not tried. Other errors move on to the next one.
    if (!ec || ec == asio::error::operation_aborted) break;
  }
  co_return ec;
}

// Address sources in order of preference: the given ip, a host that is itself an address, the
// given resolver, then the system's. The filter and interface_name references point into
// connect_tcp's coroutine frame, which stays alive while it awaits this call.
asio::awaitable<error_code> connect_endpoints(tcp::socket& socket, std::string host,
                                              std::optional<asio::ip::address> ip, std::uint16_t port,
                                              std::shared_ptr<NameResolver> dns, const ConnectFilter& filter,
                                              const std::string& interface_name) {
  if (!ip) {
    error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) ip = literal;
  }
  std::vector<tcp::endpoint> endpoints;
  if (ip) {
    endpoints.emplace_back(*ip, port);
    co_return co_await connect_each(socket, std::move(endpoints), filter, interface_name);
  }
  if (dns) {
    for (const auto& address : co_await dns->resolve(host)) endpoints.emplace_back(address, port);
    // Reported here so that connect_each does not mistake an empty lookup for endpoints refused by
    // the filter.
    if (endpoints.empty()) co_return error_code(asio::error::host_not_found);
  } else {
    tcp::resolver resolver(socket.get_executor());
    auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
    if (rec) co_return rec;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  co_return co_await connect_each(socket, std::move(endpoints), filter, interface_name);
}
}  // namespace

asio::awaitable<std::tuple<error_code, tcp::socket>> connect_tcp(asio::any_io_executor executor, std::string host,
                                                                 std::optional<asio::ip::address> ip,
                                                                 std::uint16_t port,
                                                                 std::chrono::milliseconds timeout,
                                                                 std::shared_ptr<NameResolver> dns,
                                                                 ConnectFilter filter, std::string interface_name) {
  tcp::socket socket(executor);
  if (!ip) {
    error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) ip = literal;
  }
  // A known address whose connect is over at once needs no timer.
  std::optional<error_code> at_once;
  // A refused address is not connected to here; it goes through connect_endpoints, which ends in
  // access_denied.
  const bool known = ip && (!filter || filter(tcp::endpoint(*ip, port)));
  if (known) at_once = start_connect(socket, tcp::endpoint(*ip, port), interface_name);
  error_code ec;
  if (at_once) {
    ec = *at_once;
  } else {
    asio::steady_timer timer(executor, timeout);
    // The first side to finish cancels the other, and both have ended before the result is
    // available, so nothing still uses the socket when it is moved out. A failed connect also
    // finishes the race, as its error is a value and not an exception. With a timeout of 5000 ms,
    // a refusal after 40 ms gives index 0 and that error; silence until 5000 ms gives index 1 and
    // timed_out.
    auto result = known ? co_await (finish_connect(socket) || timer.async_wait(use_tuple))
                        : co_await (connect_endpoints(socket, std::move(host), ip, port, std::move(dns), filter,
                                                      interface_name) ||
                                    timer.async_wait(use_tuple));
    ec = result.index() == 0 ? std::get<0>(result) : error_code(asio::error::timed_out);
  }
  if (!ec) {
    socket.set_option(tcp::no_delay(true), ec);
    // Failing to set no_delay does not spoil a working connection, so that error is dropped.
    ec = {};
  } else {
    error_code ignored;
    socket.close(ignored);
  }
  co_return std::tuple{ec, std::move(socket)};
}

}  // namespace clash
