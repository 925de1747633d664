#include "proto/base64.hpp"
#include "proto/http_connect_messages.hpp"

#include <gtest/gtest.h>

namespace clash {
namespace {

TEST(Base64, KnownVectorsAndMalformedInput) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain);
  }
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Z=g="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(HttpConnect, RequestAndStatusParsing) {
  EXPECT_EQ(http_connect::make_request("example.com", 443, "", ""),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  EXPECT_EQ(http_connect::make_request("::1", 80, "u", "p"),
            "CONNECT [::1]:80 HTTP/1.1\r\nHost: [::1]:80\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
  EXPECT_EQ(http_connect::head_end("HTTP/1.1 200 OK\r\n\r\nrest"), 19u);
  EXPECT_FALSE(http_connect::head_end("HTTP/1.1 200 OK\r\n"));
  const std::pair<std::string, std::optional<int>> statuses[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 200},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n", 407},
      {"HTTP/1.1 200\r\n", 200},
      {"HTTP/2 200\r\n", std::nullopt},
      {"SSH-2.0-OpenSSH\r\n", std::nullopt},
      {"HTTP/1.1 2000 OK\r\n", std::nullopt},
  };
  for (const auto& [head, status] : statuses) EXPECT_EQ(http_connect::parse_status(head), status) << head;
}

}  // namespace
}  // namespace clash
