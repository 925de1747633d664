#pragma once

// Resolves (unless the address is known) and connects within a deadline:
// through the profile's DNS when given one, the system resolver otherwise.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace clash {

namespace asio = boost::asio;
using boost::system::error_code;

class DnsResolver;

asio::awaitable<std::tuple<error_code, asio::ip::tcp::socket>> connect_tcp(
    asio::any_io_executor executor, std::string host, std::optional<asio::ip::address> ip,
    std::uint16_t port, std::chrono::milliseconds timeout, std::shared_ptr<DnsResolver> dns = nullptr,
    std::string interface_name = {});

}  // namespace clash
