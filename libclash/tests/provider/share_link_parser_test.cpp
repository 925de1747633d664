#include "provider/share_link_parser.hpp"

#include "proto/base64.hpp"

#include <gtest/gtest.h>

namespace clash {
namespace {

constexpr const char* uuid = "3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11";

std::string vmess_link(const std::string& json) { return "vmess://" + base64_encode(json); }

ProxyConfig runnable(const ShareLinkResult& r) {
  if (!r.proxy || !std::holds_alternative<ProxyConfig>(*r.proxy)) {
    ADD_FAILURE() << "not a node we run: " << r.error;
    return {};
  }
  return std::get<ProxyConfig>(*r.proxy);
}

TEST(ShareLink, ReadsTheCommonForms) {
  {
    SCOPED_TRACE("ss SIP002, base64url user information without padding");
    const auto p = runnable(parse_share_link("ss://YWVzLTI1Ni1nY206c3MtcGFzcw@10.0.0.1:8388/?plugin=#HK%2001%20%E9%A6%99%E6%B8%AF"));
    EXPECT_EQ(p.type, ProxyType::shadowsocks);
    EXPECT_EQ(p.name, "HK 01 香港");
    EXPECT_EQ(p.server, "10.0.0.1");
    EXPECT_EQ(p.port, 8388);
    EXPECT_EQ(p.cipher, "aes-256-gcm");
    EXPECT_EQ(p.password, "ss-pass");
  }
  {
    SCOPED_TRACE("ss 2022, percent-encoded user information, IPv6 server");
    const auto p = runnable(parse_share_link(
        "ss://2022-blake3-aes-128-gcm:AAAAAAAAAAAAAAAAAAAAAA%3D%3D@[2001:db8::1]:443#s22"));
    EXPECT_EQ(p.cipher, "2022-blake3-aes-128-gcm");
    EXPECT_EQ(p.password, "AAAAAAAAAAAAAAAAAAAAAA==");
    EXPECT_EQ(p.server, "2001:db8::1");
    EXPECT_EQ(p.port, 443);
  }
  {
    SCOPED_TRACE("ss older form, all base64, password with @");
    const auto p = runnable(parse_share_link("ss://" + base64_encode("chacha20-ietf-poly1305:p@ss@127.0.0.1:8388") + "#old"));
    EXPECT_EQ(p.name, "old");
    EXPECT_EQ(p.cipher, "chacha20-ietf-poly1305");
    EXPECT_EQ(p.password, "p@ss");
    EXPECT_EQ(p.server, "127.0.0.1");
  }
  {
    SCOPED_TRACE("vmess over TLS WebSocket, port as a text");
    const auto p = runnable(parse_share_link(vmess_link(
        std::string(R"({"v":"2","ps":"VM ws","add":"v.example","port":"443","id":")") + uuid +
        R"(","aid":"0","scy":"auto","net":"ws","type":"none","host":"cdn.example","path":"/ray","tls":"tls","sni":"sni.example"})")));
    EXPECT_EQ(p.type, ProxyType::vmess);
    EXPECT_EQ(p.name, "VM ws");
    EXPECT_EQ(p.port, 443);
    EXPECT_EQ(p.uuid, uuid);
    EXPECT_TRUE(p.tls);
    EXPECT_EQ(p.sni, "sni.example");
    EXPECT_EQ(p.network, "ws");
    EXPECT_EQ(p.ws_path, "/ray");
    ASSERT_EQ(p.ws_headers.size(), 1u);
    EXPECT_EQ(p.ws_headers[0].second, "cdn.example");
  }
  {
    SCOPED_TRACE("vless over TLS WebSocket");
    const auto p = runnable(parse_share_link(std::string("vless://") + uuid +
                                              "@v.example:443?encryption=none&security=tls&sni=s.example&type=ws&host=h.example&path=%2Fws#VL"));
    EXPECT_EQ(p.type, ProxyType::vless);
    EXPECT_TRUE(p.tls);
    EXPECT_EQ(p.sni, "s.example");
    EXPECT_EQ(p.ws_path, "/ws");
  }
  {
    SCOPED_TRACE("trojan, insecure allowed, no name");
    const auto p = runnable(parse_share_link("trojan://pa%40ss@t.example:8443?sni=t.example&allowInsecure=1"));
    EXPECT_EQ(p.type, ProxyType::trojan);
    EXPECT_EQ(p.name, "t.example:8443");
    EXPECT_EQ(p.password, "pa@ss");
    EXPECT_TRUE(p.skip_cert_verify);
    EXPECT_EQ(p.network, "tcp");
  }
}

TEST(ShareLink, NodesWeCannotRunComeBackUnsupported) {
  const struct {
    const char* name;
    std::string link;
    const char* type;
    const char* reason;
  } cases[] = {
      {"hysteria2", "hysteria2://secret@h.example:443?sni=h.example#HY2", "hysteria2", "type hysteria2 is not supported"},
      {"hy2 short scheme", "hy2://secret@h.example:443#HY2", "hysteria2", "type hysteria2 is not supported"},
      {"tuic", std::string("tuic://") + uuid + ":pw@h.example:443#HY2", "tuic", "type tuic is not supported"},
      {"vless reality", std::string("vless://") + uuid + "@v.example:443?security=reality&pbk=key&type=tcp#HY2", "vless",
       "reality-opts is not supported"},
      {"vless grpc", std::string("vless://") + uuid + "@v.example:443?security=tls&type=grpc#HY2", "vless",
       "network grpc is not supported"},
      {"ss plugin", "ss://YWVzLTI1Ni1nY206c3MtcGFzcw@10.0.0.1:8388/?plugin=obfs-local%3Bobfs%3Dhttp#HY2", "ss",
       "plugin obfs-local is not supported"},
      {"vmess grpc",
       vmess_link(std::string(R"({"ps":"HY2","add":"v.example","port":8443,"id":")") + uuid + R"(","aid":0,"net":"grpc"})"),
       "vmess", "network grpc is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_share_link(c.link);
    ASSERT_TRUE(r.proxy) << r.error;
    const auto* u = std::get_if<UnsupportedProxy>(&*r.proxy);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->name, "HY2");
    EXPECT_EQ(u->type, c.type);
    EXPECT_EQ(u->reason, c.reason);
  }
}

TEST(ShareLink, MalformedLinksAreRefusedWithoutEchoingSecrets) {
  const struct {
    const char* name;
    std::string link;
    const char* error;
  } cases[] = {
      {"no scheme", "just-text-zqv1", "not a share link"},
      {"ss user information not base64", "ss://zqv1!!@h.example:1#n", "ss link: the user information is not base64"},
      {"ss without port", "ss://YWVzLTI1Ni1nY206c3MtcGFzcw@h.example#n", "ss link: no port"},
      {"ss port out of range", "ss://YWVzLTI1Ni1nY206enF2MQ@h.example:70000#n", "\"port\" must be a port number"},
      {"ss unknown cipher", "ss://" + base64_encode("zqv2:zqv1") + "@h.example:1#n", "unknown \"cipher\""},
      {"ss older form not base64", "ss://zqv1%%#n", "ss link: not base64"},
      {"ss bad percent escape", "ss://aes-256-gcm:zqv1%4@h.example:1#n", "bad percent escape"},
      {"vmess not base64", "vmess://zqv1***", "vmess link: not base64"},
      {"vmess not JSON", "vmess://" + base64_encode("{\"ps\": \"zqv1\""), "vmess link: not a JSON object"},
      {"vmess bad uuid", vmess_link(R"({"ps":"n","add":"h","port":1,"id":"zqv1"})"), "\"uuid\" is not a UUID"},
      {"vmess no server", vmess_link(std::string(R"({"ps":"n","port":1,"id":")") + uuid + "\"}"), "\"server\" is missing"},
      {"vless no uuid", "vless://h.example:443#n", "vless link: no uuid"},
      {"trojan no password", "trojan://@h.example:443#n", "trojan link: no password"},
      {"trojan unclosed IPv6", "trojan://zqv1@[2001:db8::1:443#n", "unclosed \"[\""},
      {"empty host", "trojan://zqv1@:443#n", "no server address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_share_link(c.link);
    EXPECT_FALSE(r.proxy);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("zqv"), std::string::npos) << r.error;
  }
}

TEST(ShareLink, Base64TextAsSubscriptionsWriteIt) {
  const struct {
    const char* name;
    const char* text;
    std::optional<std::string> plain;
  } cases[] = {
      {"padded", "YWJjZA==", "abcd"},
      {"unpadded", "YWJjZA", "abcd"},
      {"url-safe alphabet", "-_-_", std::string("\xfb\xff\xbf", 3)},
      {"line breaks", "YWJj\r\nZA==\n", "abcd"},
      {"one stray character", "YWJjZ", std::nullopt},
      {"not base64", "ab!d", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_base64_text(c.text), c.plain);
  }
}

}  // namespace
}  // namespace clash
