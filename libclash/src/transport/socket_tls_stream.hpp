#pragma once

// TLS client straight over a TCP socket: the common carrier of Trojan,
// VMess and VLESS nodes. Unlike TlsStream it skips the ProxyStream adapter
// under OpenSSL, so each record costs no extra coroutine.

#include "transport/proxy_stream.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>
#include <vector>

namespace clash {

class SocketTlsStream final : public ProxyStream {
 public:
  SocketTlsStream(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context);

  // server_name: SNI and the name verified; verify false accepts any certificate.
  asio::awaitable<error_code> handshake(const std::string& server_name, bool verify,
                                        const std::vector<std::string>& alpn = {});

  asio::any_io_executor get_executor() override { return tls_.get_executor(); }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<error_code> write(asio::const_buffer buffer) override;
  void close() override;

 private:
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<asio::ip::tcp::socket> tls_;
};

}  // namespace clash
