#pragma once

// An outbound: a node (DIRECT, REJECT, socks5, http, ...) or a group of
// nodes. Dialing opens a stream to the destination through it.

#include "net/dial_failure.hpp"
#include "outbound/packet_session.hpp"
#include "proto/socks_address.hpp"
#include "transport/proxy_stream.hpp"
#include "transport/tcp_connect.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash {

struct Destination {
  std::string host;                          // domain, or the IP text when the client gave an IP
  std::optional<asio::ip::address> ip;       // known address: no second resolution
  std::uint16_t port = 0;

  // As the protocols' requests name it: the domain when there is one, even
  // when a rule resolved it here, so the node resolves it where it stands.
  std::string request_host() const { return host.empty() && ip ? ip->to_string() : host; }
  proto::SocksAddress socks_address() const { return proto::SocksAddress::from_host(request_host(), port); }
};

class DnsResolver;

struct DialContext {
  std::chrono::milliseconds connect_timeout{10000};
  std::shared_ptr<asio::ssl::context> tls;   // shared client context
  std::shared_ptr<DnsResolver> dns;          // DIRECT resolves through it; null: the system resolver
  std::vector<std::string> chains;           // filled while dialing: the node first, then its groups
  // Logs a fault met after dialing (a node whose data fails to authenticate);
  // the stream keeps a copy. Empty: such faults only end the connection.
  std::function<void(const std::string&)> report;
  // Asked before each connection or datagram the dial sends, with the address
  // it would reach and whether that is the destination itself (DIRECT) rather
  // than a node's server; false refuses it. Unset: everything may go.
  std::function<bool(const asio::ip::address&, std::uint16_t port, bool destination)> may_reach;

  // may_reach as connect_tcp takes it; unset when may_reach is.
  ConnectFilter connect_filter(bool destination) const {
    if (!may_reach) return {};
    return [check = may_reach, destination](const asio::ip::tcp::endpoint& e) {
      return check(e.address(), e.port(), destination);
    };
  }
  // Every socket of the dial stays on this device (see bind_interface.hpp); empty: routing decides.
  std::string interface_name;
};

struct DialResult {
  std::unique_ptr<ProxyStream> stream;       // null on failure
  std::string error;                         // what failed, for the log
  DialFailure failure = DialFailure::general;
};

struct PacketDialResult {
  std::unique_ptr<PacketSession> session;  // null on failure
  std::string error;
  DialFailure failure = DialFailure::general;
};

struct DelayRecord {
  std::chrono::system_clock::time_point time;
  int delay = 0;  // ms; 0 in history means failed
};

class Proxy {
 public:
  explicit Proxy(std::string name) : name_(std::move(name)) {}
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;
  virtual ~Proxy() = default;

  const std::string& name() const { return name_; }
  // The dashboard type name: "Direct", "Reject", "Socks5", "Http", "Selector", ...
  virtual std::string_view type_name() const = 0;
  virtual bool is_group() const { return false; }
  virtual asio::awaitable<DialResult> dial(asio::any_io_executor executor, const Destination& dst,
                                           DialContext& context) = 0;
  // UDP through this outbound; first is the first datagram's destination.
  // Nodes whose protocol carries no UDP here fail with the reason.
  virtual asio::awaitable<PacketDialResult> dial_udp(asio::any_io_executor executor, const Destination& first,
                                                     DialContext& context);

  // Latency history; delay -1 records a failure.
  void record_delay(int delay_ms);
  std::vector<DelayRecord> history() const;
  // Last measured delay in ms, -1 when the last test failed, 0 when never tested.
  int last_delay() const;

 private:
  std::string name_;
  mutable std::mutex mutex_;
  std::vector<DelayRecord> history_;
};

}  // namespace clash
