// libFuzzer target: a client's first bytes through the SOCKS5 handshake
// parsers (greeting, credentials, request, in sequence as a session reads
// them) and through the HTTP proxy's request head, target and credentials.
#include "inbound/http_proxy_request.hpp"
#include "proto/socks5_messages.hpp"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/buffer_body.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {

namespace http = boost::beast::http;
using namespace clash;

// Each parser gets what the one before it left over. A parser claiming more bytes than it was
// given is trapped at once, because subspan() past the end is undefined and could hide the error.
void socks5_handshake(std::span<const std::uint8_t> in) {
  const auto greeting = socks5::parse_greeting(in);
  if (greeting.status != socks5::Status::ok) return;
  if (greeting.consumed > in.size()) __builtin_trap();
  in = in.subspan(greeting.consumed);
  // Credentials are required here, so this branch runs only when the greeting offered the password
  // method; otherwise the request is read straight after the greeting.
  if (socks5::choose_method(greeting.methods, true) == socks5::method_password) {
    const auto credentials = socks5::parse_credentials(in);
    if (credentials.status != socks5::Status::ok) return;
    if (credentials.consumed > in.size()) __builtin_trap();
    in = in.subspan(credentials.consumed);
  }
  const auto request = socks5::parse_request(in);
  if (request.status == socks5::Status::ok && request.consumed > in.size()) __builtin_trap();
  (void)socks5::parse_reply(in);
}

// The small parsers also get the raw text, so they are reached by inputs that never form a valid
// HTTP head.
void http_handshake(std::string_view text) {
  http::request_parser<http::buffer_body> parser;
  parser.header_limit(64 * 1024);
  // Parsing stops after the header, and the body is left unread.
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(text.data(), text.size()), ec);
  (void)http_inbound::parse_authority(text, std::nullopt);
  (void)http_inbound::parse_authority(text, 80);
  (void)http_inbound::parse_basic(text);
  if (ec || !parser.is_header_done()) return;
  auto& header = parser.get().base();
  const auto target = std::string_view(header.target().data(), header.target().size());
  // The target of CONNECT is a bare authority without a default port, so the absolute-form steps
  // below do not apply.
  if (header.method() == http::verb::connect) {
    (void)http_inbound::parse_authority(target, std::nullopt);
    return;
  }
  if (const auto parsed = http_inbound::parse_absolute_target(target)) {
    // A parsed target must always give a path that starts with a slash, even when the URL had
    // none.
    if (parsed->origin_form.empty() || parsed->origin_form[0] != '/') __builtin_trap();
    http_inbound::prepare_for_origin(header, *parsed);
  }
  const auto auth = header[http::field::proxy_authorization];
  (void)http_inbound::parse_basic(std::string_view(auth.data(), auth.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  socks5_handshake(std::span(data, size));
  http_handshake(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
