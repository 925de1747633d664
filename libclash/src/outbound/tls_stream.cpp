#include "outbound/tls_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

std::shared_ptr<asio::ssl::context> make_tls_client_context() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  // The system store; SSL_CERT_FILE / SSL_CERT_DIR override it.
  error_code ec;
  context->set_default_verify_paths(ec);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
  return context;
}

TlsStream::TlsStream(std::unique_ptr<ProxyStream> inner, std::shared_ptr<asio::ssl::context> context)
    : inner_(std::move(inner)), context_(std::move(context)), tls_(StreamAdapter(*inner_), *context_) {}

asio::awaitable<error_code> TlsStream::handshake(const std::string& server_name, bool verify,
                                                 const std::vector<std::string>& alpn) {
  error_code ec;
  asio::ip::make_address(server_name, ec);
  const bool is_ip = !ec;
  if (!is_ip && !server_name.empty()) SSL_set_tlsext_host_name(tls_.native_handle(), server_name.c_str());
  if (!alpn.empty()) {
    std::string wire;
    for (const auto& p : alpn) {
      if (p.empty() || p.size() > 255) continue;
      wire.push_back(static_cast<char>(p.size()));
      wire += p;
    }
    SSL_set_alpn_protos(tls_.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
  }
  if (verify) {
    tls_.set_verify_mode(asio::ssl::verify_peer);
    tls_.set_verify_callback(asio::ssl::host_name_verification(server_name));
  } else {
    tls_.set_verify_mode(asio::ssl::verify_none);
  }
  auto [hec] = co_await tls_.async_handshake(asio::ssl::stream_base::client, use_tuple);
  co_return hec;
}

asio::awaitable<std::tuple<error_code, std::size_t>> TlsStream::read_some(asio::mutable_buffer buffer) {
  co_return co_await tls_.async_read_some(buffer, use_tuple);
}

asio::awaitable<error_code> TlsStream::write(asio::const_buffer buffer) {
  auto [ec, n] = co_await asio::async_write(tls_, buffer, use_tuple);
  co_return ec;
}

}  // namespace clash
