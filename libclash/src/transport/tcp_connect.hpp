#pragma once

// Resolves (unless the address is known) and connects within a deadline:
// through the profile's DNS when given one, the system resolver otherwise.

#include "transport/name_resolver.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace clash {

namespace asio = boost::asio;
using boost::system::error_code;


// Whether an endpoint may be connected to.
using ConnectFilter = std::function<bool(const asio::ip::tcp::endpoint&)>;

// Endpoints the filter refuses are skipped; when it refuses every one, the
// result is asio::error::access_denied. A non-empty interface_name keeps the
// socket on that device (see bind_interface.hpp).
asio::awaitable<std::tuple<error_code, asio::ip::tcp::socket>> connect_tcp(
    asio::any_io_executor executor, std::string host, std::optional<asio::ip::address> ip,
    std::uint16_t port, std::chrono::milliseconds timeout, std::shared_ptr<NameResolver> dns = nullptr,
    ConnectFilter filter = {}, std::string interface_name = {});

}  // namespace clash
