#include "config/proxy_parser.hpp"

#include "config/yaml_reader.hpp"
#include "net/ascii_case.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace clash {

namespace {

constexpr std::array<std::string_view, 5> aead_ciphers{
    "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305"};

struct Ss2022Cipher {
  std::string_view name;
  std::size_t key_bytes;
};
constexpr std::array<Ss2022Cipher, 3> ss2022_ciphers{{
    {"2022-blake3-aes-128-gcm", 16},
    {"2022-blake3-aes-256-gcm", 32},
    {"2022-blake3-chacha20-poly1305", 32},
}};

constexpr std::array<std::string_view, 5> vmess_ciphers{"auto", "aes-128-gcm", "chacha20-poly1305", "none", "zero"};

// Shadowsocks ciphers of the older stream construction: real nodes we cannot serve, unlike a typo.
constexpr std::array<std::string_view, 16> stream_ciphers{
    "none",        "plain",       "table",       "rc4",         "rc4-md5",     "aes-128-cfb", "aes-192-cfb", "aes-256-cfb",
    "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "bf-cfb",      "chacha20",    "chacha20-ietf", "xchacha20", "salsa20"};

// Thrown inside this file for a node that is well formed but needs what we lack.
struct Unsupported {
  std::string reason;
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Decoded length of standard base64 text, or none when it is not base64.
std::optional<std::size_t> base64_length(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size()) {
        return std::nullopt;
      }
      ++padding;
    } else if (padding > 0 || !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) {
      return std::nullopt;
    }
  }
  return text.size() / 4 * 3 - padding;
}

bool is_uuid(std::string_view s) {
  if (s.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

void read_server(const yaml::Reader& r, ProxyConfig& p) {
  p.server = r.required_text("server");
  const auto port = r.port("port", false);
  if (!port) {
    r.fail("\"port\" is missing");
  }
  p.port = *port;
  p.udp = r.flag("udp").value_or(false);
}

void read_tls(const yaml::Reader& r, ProxyConfig& p) {
  p.skip_cert_verify = r.flag("skip-cert-verify").value_or(false);
  if (auto sni = r.text("sni")) {
    p.sni = *sni;
  } else if (auto servername = r.text("servername")) {
    p.sni = *servername;
  }
  p.alpn = r.text_list("alpn");
}

void read_transport(const yaml::Reader& r, ProxyConfig& p) {
  p.network = ascii_lower(r.text("network").value_or(""));
  if (p.network.empty()) {
    p.network = "tcp";
  }
  // Servers keep gaining transports (http, h2, grpc, ...): a node on one we lack is left out.
  if (p.network != "tcp" && p.network != "ws" && p.network != "h2") {
    throw Unsupported{"network " + p.network + " is not supported"};
  }
  if (p.network == "h2") {
    const auto opts = yaml::get(r.node(), "h2-opts");
    if (opts.IsMap()) {
      const yaml::Reader o(opts, "proxy h2-opts");
      p.h2_hosts = o.text_list("host");
      p.h2_path = o.text("path").value_or("/");
    }
    if (p.h2_path.empty() || p.h2_path.front() != '/') {
      r.fail("h2 path must start with \"/\"");
    }
    return;
  }
  if (p.network != "ws") {
    return;
  }
  const auto opts = yaml::get(r.node(), "ws-opts");
  if (opts.IsMap()) {
    const yaml::Reader o(opts, "");
    p.ws_path = o.text("path").value_or("/");
    const auto headers = yaml::get(opts, "headers");
    if (headers.IsMap()) {
      for (const auto& h : headers) {
        if (h.first.IsScalar() && h.second.IsScalar()) {
          p.ws_headers.emplace_back(h.first.Scalar(), h.second.Scalar());
        }
      }
    }
  } else {
    // The older flat keys.
    p.ws_path = r.text("ws-path").value_or("/");
    const auto headers = yaml::get(r.node(), "ws-headers");
    if (headers.IsMap()) {
      for (const auto& h : headers) {
        if (h.first.IsScalar() && h.second.IsScalar()) {
          p.ws_headers.emplace_back(h.first.Scalar(), h.second.Scalar());
        }
      }
    }
  }
  if (p.ws_path.empty() || p.ws_path.front() != '/') {
    r.fail("ws path must start with \"/\"");
  }
}

// "plugin" with its "plugin-opts" map; both plugins run inside the engine.
void read_plugin(const yaml::Reader& r, ProxyConfig& p) {
  const auto name = ascii_lower(r.text("plugin").value_or(""));
  if (name.empty()) {
    return;
  }
  const auto at = yaml::get(r.node(), "plugin");
  if (name == "obfs") {
    p.plugin = ShadowsocksPlugin::obfs;
  } else if (name == "v2ray-plugin") {
    p.plugin = ShadowsocksPlugin::v2ray;
  } else {
    // Plugins are programs of their own; one we do not build in leaves the node out.
    throw Unsupported{"plugin " + name + " is not supported"};
  }
  const auto opts_node = yaml::get(r.node(), "plugin-opts");
  if (opts_node.IsDefined() && !opts_node.IsNull() && !opts_node.IsMap()) {
    r.fail_at(opts_node, "\"plugin-opts\" must be a map");
  }
  const yaml::Reader o(opts_node.IsMap() ? opts_node : YAML::Node(YAML::NodeType::Map), "proxy plugin-opts");
  const auto where = [&](std::string_view key) {
    const auto v = yaml::get(o.node(), key);
    return v.IsDefined() ? v : (opts_node.IsMap() ? opts_node : at);
  };
  p.plugin_mode = ascii_lower(o.text("mode").value_or(p.plugin == ShadowsocksPlugin::obfs ? "" : "websocket"));
  p.plugin_host = o.text("host").value_or("");
  if (p.plugin == ShadowsocksPlugin::obfs) {
    if (p.plugin_mode != "http" && p.plugin_mode != "tls") {
      o.fail_at(where("mode"), "\"mode\" must be http or tls");
    }
    if (p.plugin_host.empty()) {
      p.plugin_host = "bing.com";
    }
    return;
  }
  if (p.plugin_mode != "websocket") {
    o.fail_at(where("mode"), "\"mode\" must be websocket");
  }
  p.plugin_tls = o.flag("tls").value_or(false);
  p.plugin_skip_cert_verify = o.flag("skip-cert-verify").value_or(false);
  p.plugin_path = o.text("path").value_or("/");
  if (p.plugin_path.empty() || p.plugin_path.front() != '/') {
    o.fail_at(where("path"), "\"path\" must start with \"/\"");
  }
  // Each connection gets a WebSocket of its own whatever "mux" says; the flag
  // is still read so a malformed one is refused.
  o.flag("mux");
}

void read_shadowsocks(const yaml::Reader& r, ProxyConfig& p) {
  read_server(r, p);
  p.cipher = ascii_lower(r.required_text("cipher"));
  p.password = r.required_text("password");
  read_plugin(r, p);
  if (contains(stream_ciphers, p.cipher)) {
    throw Unsupported{"cipher " + p.cipher + " is not supported"};
  }
  if (contains(aead_ciphers, p.cipher)) {
    return;
  }
  const auto ss2022 = std::find_if(ss2022_ciphers.begin(), ss2022_ciphers.end(),
                                   [&](const Ss2022Cipher& c) { return c.name == p.cipher; });
  if (ss2022 == ss2022_ciphers.end()) {
    r.fail_at(yaml::get(r.node(), "cipher"),
              "unknown \"cipher\" (use an AEAD cipher: aes-128-gcm, aes-256-gcm, chacha20-ietf-poly1305, ...; "
              "stream ciphers are not supported)");
  }
  // A 2022 password is one base64 key, or "identity key:user key" for multi-user servers.
  std::string_view rest = p.password;
  while (true) {
    const auto colon = rest.find(':');
    if (base64_length(rest.substr(0, colon)) != ss2022->key_bytes) {
      r.fail_at(yaml::get(r.node(), "password"),
                "\"password\" must be a base64 key of " + std::to_string(ss2022->key_bytes) + " bytes for this \"cipher\"");
    }
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
}

void read_trojan(const yaml::Reader& r, ProxyConfig& p) {
  read_server(r, p);
  p.password = r.required_text("password");
  p.tls = true;
  read_tls(r, p);
  read_transport(r, p);
}

void read_v2(const yaml::Reader& r, ProxyConfig& p, bool vmess) {
  read_server(r, p);
  p.uuid = r.required_text("uuid");
  if (!is_uuid(p.uuid)) {
    r.fail_at(yaml::get(r.node(), "uuid"), "\"uuid\" is not a UUID");
  }
  if (vmess) {
    p.alter_id = static_cast<int>(r.integer("alterId", 0, 65535).value_or(0));
    p.cipher = ascii_lower(r.text("cipher").value_or(""));
    if (p.cipher.empty()) {
      p.cipher = "auto";
    }
    if (!contains(vmess_ciphers, p.cipher)) {
      r.fail_at(yaml::get(r.node(), "cipher"), "unknown \"cipher\" (auto, aes-128-gcm, chacha20-poly1305 or none)");
    }
  } else {
    p.flow = r.text("flow").value_or("");
    if (r.has("reality-opts")) {
      throw Unsupported{"reality-opts is not supported"};
    }
    if (!p.flow.empty()) {
      throw Unsupported{"flow " + p.flow + " is not supported"};
    }
  }
  p.tls = r.flag("tls").value_or(false);
  read_tls(r, p);
  read_transport(r, p);
}

}  // namespace

ParsedProxy parse_proxy(const YAML::Node& node, std::size_t max_name_bytes) {
  const auto at = yaml::position(node);
  if (!node.IsMap()) {
    throw ProfileError(at + ": a proxy must be a map with \"name\" and \"type\"");
  }
  ProxyConfig p;
  p.line = static_cast<int>(node.Mark().line + 1);
  const yaml::Reader r(node, "proxy");
  p.name = r.required_text("name");
  if (p.name.size() > max_name_bytes) {
    throw ProfileError(at + ": a proxy name is longer than " + std::to_string(max_name_bytes) + " bytes");
  }
  const auto type = ascii_lower(r.required_text("type"));
  if (type.size() > max_name_bytes) {
    r.fail_at(yaml::get(node, "type"), "the \"type\" is longer than " + std::to_string(max_name_bytes) + " bytes");
  }
  try {
    if (type == "direct") {
      p.type = ProxyType::direct;
    } else if (type == "reject") {
      p.type = ProxyType::reject;
    } else if (type == "socks5") {
      p.type = ProxyType::socks5;
      read_server(r, p);
      p.username = r.text("username").value_or("");
      p.password = r.text("password").value_or("");
      p.tls = r.flag("tls").value_or(false);
      read_tls(r, p);
    } else if (type == "http") {
      p.type = ProxyType::http;
      read_server(r, p);
      p.username = r.text("username").value_or("");
      p.password = r.text("password").value_or("");
      p.tls = r.flag("tls").value_or(false);
      read_tls(r, p);
    } else if (type == "ss") {
      p.type = ProxyType::shadowsocks;
      read_shadowsocks(r, p);
    } else if (type == "trojan") {
      p.type = ProxyType::trojan;
      read_trojan(r, p);
    } else if (type == "vmess") {
      p.type = ProxyType::vmess;
      read_v2(r, p, true);
    } else if (type == "vless") {
      p.type = ProxyType::vless;
      read_v2(r, p, false);
    } else {
      throw Unsupported{"type " + type + " is not supported"};
    }
  } catch (const Unsupported& u) {
    return UnsupportedProxy{p.name, type, u.reason, {}, p.line};
  }
  return p;
}

}  // namespace clash
