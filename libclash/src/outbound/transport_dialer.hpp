#pragma once

// The carrier of an encrypted node: TCP to the server, then TLS and a
// WebSocket upgrade when the node asks for them, all within the connect
// deadline.

#include "outbound/proxy.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace clash {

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
};

asio::awaitable<DialResult> dial_transport(asio::any_io_executor executor, const TransportSettings& settings,
                                           DialContext& context);

}  // namespace clash
