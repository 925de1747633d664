#pragma once

// Resolves the destinations of datagrams, keeping a few recent answers so a
// flow of packets to one name resolves once. Through the profile's DNS when
// given one, the system resolver otherwise.

#include "proto/socks_address.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace clash {

namespace asio = boost::asio;
using boost::system::error_code;

class DnsResolver;

class UdpEndpointResolver {
 public:
  explicit UdpEndpointResolver(asio::any_io_executor executor, std::shared_ptr<DnsResolver> dns = nullptr)
      : resolver_(std::move(executor)), dns_(std::move(dns)) {}
  // IPv4 answers first when prefer_v4.
  asio::awaitable<std::tuple<error_code, asio::ip::udp::endpoint>> resolve(const proto::SocksAddress& address,
                                                                           bool prefer_v4 = true);

 private:
  struct Entry {
    asio::ip::udp::endpoint endpoint;
    std::chrono::steady_clock::time_point expires;
  };
  // By name and port, looked up without making a key text per datagram.
  struct Key {
    std::string host;
    std::uint16_t port;
  };
  struct KeyLess {
    using is_transparent = void;
    static std::pair<std::string_view, std::uint16_t> view(const Key& k) { return {k.host, k.port}; }
    static std::pair<std::string_view, std::uint16_t> view(const proto::SocksAddress& a) { return {a.host, a.port}; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a) < view(b);
    }
  };
  asio::awaitable<std::tuple<error_code, asio::ip::udp::endpoint>> ask(const proto::SocksAddress& address,
                                                                       bool prefer_v4);
  asio::ip::udp::resolver resolver_;
  std::shared_ptr<DnsResolver> dns_;
  std::map<Key, Entry, KeyLess> cache_;
};

}  // namespace clash
