#pragma once

// The carrier of an encrypted node: TCP to the server, then TLS and a
// WebSocket upgrade, or an obfuscation layer, when the node asks for them,
// all within the connect deadline.

#include "config/profile.hpp"
#include "outbound/proxy.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace clash {

enum class ObfsMode { none, http, tls };

struct TransportSettings {
  std::string server;
  std::uint16_t port = 0;
  bool tls = false;
  bool skip_cert_verify = false;
  std::string sni;  // defaults to server
  std::vector<std::string> alpn;
  bool websocket = false;
  std::string ws_path = "/";
  std::vector<std::pair<std::string, std::string>> ws_headers;
  bool h2 = false;  // one HTTP/2 stream, over TLS when tls is set
  std::vector<std::string> h2_hosts;  // one is picked per connection; empty: the server name
  std::string h2_path = "/";
  bool mux_cool = false;  // one Mux.Cool sub-connection inside the WebSocket
  ObfsMode obfs = ObfsMode::none;  // over the plain TCP stream
  std::string obfs_host;
};

// The carrier a VMess, VLESS or Trojan node's "network" and TLS keys ask for.
TransportSettings node_transport(const ProxyConfig& config);

// Builds the carrier a Shadowsocks node's plugin asks for.
TransportSettings shadowsocks_transport(const ProxyConfig& config);

asio::awaitable<DialResult> dial_transport(asio::any_io_executor executor, const TransportSettings& settings,
                                           DialContext& context);

}  // namespace clash
