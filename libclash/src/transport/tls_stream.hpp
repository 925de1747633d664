#pragma once

// TLS client over any ProxyStream (an HTTPS proxy, an HTTPS latency probe
// through a node). Verifies the peer against the system store and the host
// name unless told to skip.

#include "transport/proxy_stream.hpp"
#include "transport/stream_adapter.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>
#include <vector>

namespace clash {

// The client context every TLS connection of an engine shares.
std::shared_ptr<asio::ssl::context> make_tls_client_context();

class TlsStream final : public ProxyStream {
 public:
  TlsStream(std::unique_ptr<ProxyStream> inner, std::shared_ptr<asio::ssl::context> context);

  // server_name: SNI and the name verified; verify false accepts any certificate.
  asio::awaitable<error_code> handshake(const std::string& server_name, bool verify,
                                        const std::vector<std::string>& alpn = {});

  asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<error_code> write(asio::const_buffer buffer) override;
  void shutdown_send() override {}
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<ProxyStream> inner_;
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<StreamAdapter> tls_;
};

}  // namespace clash
