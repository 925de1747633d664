/*
 * Checks the pure functions an HTTP proxy needs before it forwards a request: splitting an
 * authority or an absolute URL, decoding Basic credentials, and rewriting the header for the
 * origin. The parsers return an empty optional for bad input, so each table first asserts whether
 * there is a value and reads its fields only then. The rewriting test passes the result of
 * parse_absolute_target on to prepare_for_origin, which changes the header in place.
 */
#include "inbound/http_proxy_request.hpp"

#include "proto/base64.hpp"

#include <gtest/gtest.h>

namespace clash::http_inbound {
namespace {

// The default port fills in only a port that is absent: "example.com:" with nothing after the
// colon is refused, as are 0 and 65536. Brackets around an IPv6 address are required and do not
// become part of the host.
TEST(HttpProxyRequest, AuthorityTable) {
  struct Case {
    std::string in;
    std::optional<std::uint16_t> default_port;
    bool ok;
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {"example.com:443", std::nullopt, true, "example.com", 443},
      {"[2001:db8::1]:8443", std::nullopt, true, "2001:db8::1", 8443},
      {"10.1.2.3:80", std::nullopt, true, "10.1.2.3", 80},
      {"example.com", 80, true, "example.com", 80},
      {"example.com", std::nullopt, false, "", 0},  // CONNECT needs a port
      {"example.com:0", std::nullopt, false, "", 0},
      {"example.com:65536", std::nullopt, false, "", 0},
      {"example.com:", std::nullopt, false, "", 0},
      {"2001:db8::1", 80, false, "", 0},  // IPv6 without brackets
      {"[::1", 80, false, "", 0},
      {":80", std::nullopt, false, "", 0},
      {"bad host:80", std::nullopt, false, "", 0},
  };
  for (const auto& c : cases) {
    const auto a = parse_authority(c.in, c.default_port);
    ASSERT_EQ(a.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(a->host, c.host) << c.in;
    EXPECT_EQ(a->port, c.port) << c.in;
  }
}

TEST(HttpProxyRequest, AbsoluteTargetTable) {
  struct Case {
    std::string in;
    bool ok;
    std::string host;
    std::uint16_t port;
    std::string origin_form;
  } cases[] = {
      {"http://example.com/a/b?c=d", true, "example.com", 80, "/a/b?c=d"},
      {"http://example.com", true, "example.com", 80, "/"},
      {"HTTP://Example.com:8080?q", true, "Example.com", 8080, "/?q"},
      {"http://user:pw@example.com/x", true, "example.com", 80, "/x"},
      {"http://[::1]:81/#frag", true, "::1", 81, "/"},
      {"https://example.com/", false, "", 0, ""},  // TLS goes through CONNECT
      {"/relative", false, "", 0, ""},
      {"ftp://example.com/", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto t = parse_absolute_target(c.in);
    ASSERT_EQ(t.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(t->authority.host, c.host) << c.in;
    EXPECT_EQ(t->authority.port, c.port) << c.in;
    EXPECT_EQ(t->origin_form, c.origin_form) << c.in;
  }
}

TEST(HttpProxyRequest, PreparedForTheOriginWithoutProxyHeaders) {
  http::request_header<> h;
  h.method(http::verb::get);
  h.version(11);
  h.target("http://example.com/page");
  h.set(http::field::host, "example.com");
  h.set(http::field::proxy_authorization, "Basic eDp5");
  h.set(http::field::proxy_connection, "keep-alive");
  // Connection can name further headers meant for this hop only, so X-Secret-Hop has to go along
  // with it.
  h.set(http::field::connection, "X-Secret-Hop, keep-alive");
  h.set("X-Secret-Hop", "1");
  h.set(http::field::user_agent, "curl");
  prepare_for_origin(h, *parse_absolute_target("http://example.com/page"));
  EXPECT_EQ(h.target(), "/page");
  EXPECT_EQ(h.find(http::field::proxy_authorization), h.end());
  EXPECT_EQ(h.find(http::field::proxy_connection), h.end());
  EXPECT_EQ(h.find("X-Secret-Hop"), h.end());
  EXPECT_EQ(h[http::field::user_agent], "curl");
  EXPECT_EQ(h.find(http::field::connection), h.end());  // HTTP/1.1 keeps alive by default

  // A wish to close must survive, since HTTP/1.1 would otherwise keep the connection open. The
  // Host value made from the target puts the brackets back around the IPv6 address.
  http::request_header<> closing;
  closing.version(11);
  closing.target("http://[::1]:8080/");
  closing.set(http::field::connection, "close");
  prepare_for_origin(closing, *parse_absolute_target("http://[::1]:8080/"));
  EXPECT_EQ(closing[http::field::connection], "close");
  EXPECT_EQ(closing[http::field::host], "[::1]:8080");  // added when the client left it out

  // An upgrade is the exception to removing Connection: the origin needs both headers to switch
  // protocols.
  http::request_header<> upgrade;
  upgrade.version(11);
  upgrade.set(http::field::connection, "Upgrade");
  upgrade.set(http::field::upgrade, "websocket");
  prepare_for_origin(upgrade, *parse_absolute_target("http://example.com/ws"));
  EXPECT_EQ(upgrade[http::field::upgrade], "websocket");
  EXPECT_EQ(upgrade[http::field::connection], "Upgrade");
}

// The first colon separates the two parts, so "a:b:c" gives user a and password "b:c". The scheme
// matches in any case, and several spaces may follow it.
TEST(HttpProxyRequest, BasicCredentialsTable) {
  struct Case {
    std::string in;
    bool ok;
    std::string user, pass;
  } cases[] = {
      {"Basic " + base64_encode("alice:s3cret"), true, "alice", "s3cret"},
      {"basic   " + base64_encode("a:b:c"), true, "a", "b:c"},
      {"Basic " + base64_encode("nocolon"), false, "", ""},
      {"Bearer abc", false, "", ""},
      {"Basic !!!!", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto r = parse_basic(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(r->username, c.user);
    EXPECT_EQ(r->password, c.pass);
  }
}

}  // namespace
}  // namespace clash::http_inbound
