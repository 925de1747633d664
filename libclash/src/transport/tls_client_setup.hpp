/*
 * Configures a TLS client stream's server name, protocol list and certificate check. It has to run
 * before the handshake, which sends the first two and applies the third.
 */
#pragma once

// SNI, ALPN and peer verification for one TLS client connection, shared by
// the TLS streams over sockets and over proxy chains.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <openssl/ssl.h>

#include <string>
#include <vector>

namespace clash {

template <class Stream>
void prepare_tls_client(boost::asio::ssl::stream<Stream>& tls, const std::string& server_name, bool verify,
                        const std::vector<std::string>& alpn) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(server_name, ec);
  const bool is_ip = !ec;
  if (!is_ip && !server_name.empty()) SSL_set_tlsext_host_name(tls.native_handle(), server_name.c_str());
  if (!alpn.empty()) {
    std::string wire;
    for (const auto& p : alpn) {
      // Each name follows a single length byte, so only 1 to 255 bytes fit and other names are
      // left out. For h2 and http/1.1 the list is 2, h2, 8, http/1.1: 12 bytes in all.
      if (p.empty() || p.size() > 255) continue;
      wire.push_back(static_cast<char>(p.size()));
      wire += p;
    }
    SSL_set_alpn_protos(tls.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
  }
  if (verify) {
    tls.set_verify_mode(boost::asio::ssl::verify_peer);
    tls.set_verify_callback(boost::asio::ssl::host_name_verification(server_name));
  } else {
    tls.set_verify_mode(boost::asio::ssl::verify_none);
  }
}

}  // namespace clash
