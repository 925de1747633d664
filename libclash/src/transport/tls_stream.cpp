/*
 * Runs a TLS client on top of another ProxyStream. OpenSSL's encrypted bytes pass through a
 * StreamAdapter to the inner stream, while callers read and write plain data. The handshake must
 * succeed before data is exchanged.
 */
#include "transport/tls_stream.hpp"

#include "transport/tls_client_setup.hpp"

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
  // With these versions switched off, TLS 1.2 is the lowest that can be negotiated.
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
  return context;
}

// The adapter keeps a plain pointer to the inner stream, so inner_ must be declared before tls_:
// it is then set first and destroyed last. The shared context_ likewise stays alive as long as the
// TLS state.
TlsStream::TlsStream(std::unique_ptr<ProxyStream> inner, std::shared_ptr<asio::ssl::context> context)
    : inner_(std::move(inner)), context_(std::move(context)), tls_(StreamAdapter(*inner_), *context_) {}

asio::awaitable<error_code> TlsStream::handshake(const std::string& server_name, bool verify,
                                                 const std::vector<std::string>& alpn) {
  prepare_tls_client(tls_, server_name, verify, alpn);
  auto [hec] = co_await tls_.async_handshake(asio::ssl::stream_base::client, use_tuple);
  co_return hec;
}

asio::awaitable<std::tuple<error_code, std::size_t>> TlsStream::read_some(asio::mutable_buffer buffer) {
  // One read may return less than the buffer holds; callers loop if they need an exact amount.
  co_return co_await tls_.async_read_some(buffer, use_tuple);
}

asio::awaitable<error_code> TlsStream::write(asio::const_buffer buffer) {
  // async_write repeats until the whole buffer has been encrypted and passed on, or an error stops
  // it.
  auto [ec, n] = co_await asio::async_write(tls_, buffer, use_tuple);
  co_return ec;
}

}  // namespace clash
