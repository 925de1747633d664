#include "transport/socket_tls_stream.hpp"

#include "transport/tls_client_setup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

SocketTlsStream::SocketTlsStream(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)), tls_(std::move(socket), *context_) {}

asio::awaitable<error_code> SocketTlsStream::handshake(const std::string& server_name, bool verify,
                                                       const std::vector<std::string>& alpn) {
  prepare_tls_client(tls_, server_name, verify, alpn);
  auto [ec] = co_await tls_.async_handshake(asio::ssl::stream_base::client, use_tuple);
  co_return ec;
}

// The largest TLS record on the wire: 16 KiB of data plus header, type and tag.
constexpr std::size_t max_record = 16384 + 5 + 1 + 256;

asio::awaitable<std::tuple<error_code, std::size_t>> SocketTlsStream::read_some(asio::mutable_buffer buffer) {
  auto [ec, n] = co_await tls_.async_read_some(buffer, use_tuple);
  // OpenSSL hands out one record per read. Take more while they are surely
  // complete already (decrypted, or a whole record waiting in the kernel), so
  // a bulk download moves in large writes without waiting on anyone.
  while (!ec && buffer.size() - n >= max_record) {
    error_code aec;
    if (SSL_pending(tls_.native_handle()) == 0 && tls_.next_layer().available(aec) < max_record) break;
    auto [more_ec, more] = co_await tls_.async_read_some(buffer + n, use_tuple);
    if (more_ec) break;  // the error returns with the next read
    n += more;
  }
  co_return std::tuple{ec, n};
}

asio::awaitable<error_code> SocketTlsStream::write(asio::const_buffer buffer) {
  auto [ec, n] = co_await asio::async_write(tls_, buffer, use_tuple);
  co_return ec;
}

void SocketTlsStream::close() {
  error_code ec;
  tls_.next_layer().close(ec);
}

}  // namespace clash
