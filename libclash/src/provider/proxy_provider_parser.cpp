#include "provider/proxy_provider_parser.hpp"

#include "config/yaml_bounds.hpp"
#include "config/yaml_reader.hpp"
#include "provider/share_link_parser.hpp"

#include <yaml-cpp/yaml.h>

namespace clash {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool has_proxies_key(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    const auto line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with("proxies:")) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

void read_profile_form(const std::string& text, const ProxyProviderLimits& limits, ProxyProviderParseResult& out) {
  YamlBounds bounds;
  bounds.max_entries = limits.max_nodes;
  if (auto error = check_yaml_bounds(text, bounds)) {
    out.error = std::move(*error);
    return;
  }
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    out.error = e.mark.is_null() ? e.msg : "line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
    return;
  }
  const auto proxies = yaml::get(root, "proxies");
  if (!proxies.IsSequence()) {
    out.error = "\"proxies\" must be a list";
    return;
  }
  for (const auto& node : proxies) {
    try {
      out.nodes.push_back(parse_proxy(node, limits.max_name_bytes));
    } catch (const ProfileError& e) {
      out.warnings.push_back(std::string(e.what()) + "; the node is skipped");
    }
  }
}

void read_links(std::string_view text, const ProxyProviderLimits& limits, ProxyProviderParseResult& out) {
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const auto end = text.find('\n');
    const auto line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (out.nodes.size() == limits.max_nodes) {
      out.error = "more than " + std::to_string(limits.max_nodes) + " nodes";
      out.nodes.clear();
      return;
    }
    auto parsed = parse_share_link(line, limits.max_name_bytes);
    if (!parsed.proxy) {
      out.warnings.push_back("line " + std::to_string(line_number) + ": " + parsed.error + "; the node is skipped");
      continue;
    }
    std::visit([&](auto& node) { node.line = line_number; }, *parsed.proxy);
    out.nodes.push_back(std::move(*parsed.proxy));
  }
}

}  // namespace

ProxyProviderParseResult parse_proxy_provider(std::string_view text, const ProxyProviderLimits& limits) {
  ProxyProviderParseResult out;
  if (text.size() > limits.max_bytes) {
    out.error = "larger than " + std::to_string(limits.max_bytes >> 20) + " MiB";
    return out;
  }
  std::string body(trimmed(text));
  // Subscriptions often wrap their links in one base64 text.
  if (body.find("://") == std::string::npos && !has_proxies_key(body)) {
    if (auto plain = decode_base64_text(body)) body = std::move(*plain);
  }
  if (has_proxies_key(body)) {
    read_profile_form(body, limits, out);
  } else if (body.find("://") != std::string::npos) {
    read_links(body, limits, out);
  } else if (!body.empty()) {
    out.error = "neither a \"proxies\" list nor share links";
  }
  return out;
}

}  // namespace clash
