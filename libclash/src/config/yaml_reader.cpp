/*
 * Looks up values in YAML maps and turns them into typed C++ values, throwing ProfileError with a
 * position when a value has the wrong shape. The Reader methods find values through get, which
 * prefers a map's own key and then searches the maps merged into it. An absent or null key gives
 * an empty result, except in required_text, which makes it an error.
 */
#include "config/yaml_reader.hpp"

#include <charconv>
#include <optional>

namespace clash::yaml {

std::string position(const YAML::Node& node) {
  const auto mark = node.Mark();
  if (mark.is_null()) {
    return "line 1, column 1";
  }
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// A map's own key wins wherever it stands, because merged maps are searched only after the loop:
// in {<<: {a: 1}, a: 2}, key a gives 2. A value that is not a map gives an undefined node, not an
// error.
YAML::Node get(const YAML::Node& map, std::string_view key) {
  if (!map.IsMap()) {
    return YAML::Node(YAML::NodeType::Undefined);
  }
  // One walk over the map finds the key and any merge key: yaml-cpp's own
  // lookup copies every key it compares, and a second walk would find "<<".
  std::optional<YAML::Node> merge;
  for (const auto& entry : map) {
    if (!entry.first.IsScalar()) continue;
    const auto& name = entry.first.Scalar();
    if (name == key) return entry.second;
    // emplace makes a new handle; assigning to an existing YAML::Node would change the node it
    // refers to.
    if (name == "<<" && !merge) merge.emplace(entry.second);
  }
  if (!merge) {
    return YAML::Node(YAML::NodeType::Undefined);
  }
  if (merge->IsMap()) {
    return get(*merge, key);
  }
  if (merge->IsSequence()) {
    for (const auto& item : *merge) {
      // The first item that has the key wins. The recursion also follows merge keys inside the
      // merged maps.
      if (const auto value = get(item, key); value.IsDefined()) {
        return value;
      }
    }
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

namespace {

std::string in_quotes(std::string_view key) {
  std::string out = "\"";
  out.append(key).append("\"");
  return out;
}

}  // namespace

bool Reader::has(std::string_view key) const {
  const auto value = get(map_, key);
  return value.IsDefined() && !value.IsNull();
}

void Reader::fail(const std::string& message) const { fail_at(map_, message); }

void Reader::fail_at(const YAML::Node& value, const std::string& message) const {
  throw ProfileError(position(value) + ": " + (context_.empty() ? std::string() : context_ + ": ") + message);
}

std::optional<std::string> Reader::text(std::string_view key) const {
  const auto value = get(map_, key);
  if (!value.IsDefined() || value.IsNull()) {
    return std::nullopt;
  }
  if (!value.IsScalar()) {
    fail_at(value, in_quotes(key) + " must be a text");
  }
  return value.Scalar();
}

std::string Reader::required_text(std::string_view key) const {
  auto value = text(key);
  // An empty text counts as missing. The error points at the map, as there may be no value to
  // point at.
  if (!value || value->empty()) {
    fail(in_quotes(key) + " is missing");
  }
  return *value;
}

std::optional<bool> Reader::flag(std::string_view key) const {
  const auto value = get(map_, key);
  if (!value.IsDefined() || value.IsNull()) {
    return std::nullopt;
  }
  bool out = false;
  if (!value.IsScalar() || !YAML::convert<bool>::decode(value, out)) {
    fail_at(value, in_quotes(key) + " must be true or false");
  }
  return out;
}

std::optional<std::int64_t> Reader::integer(std::string_view key, std::int64_t min, std::int64_t max) const {
  const auto value = get(map_, key);
  if (!value.IsDefined() || value.IsNull()) {
    return std::nullopt;
  }
  std::int64_t out = 0;
  bool ok = value.IsScalar();
  if (ok) {
    const auto& s = value.Scalar();
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars stops at the first character it cannot use, so the end check is what refuses
    // "12x", which would otherwise read as 12.
    ok = !s.empty() && ec == std::errc() && end == s.data() + s.size() && out >= min && out <= max;
  }
  if (!ok) {
    fail_at(value, in_quotes(key) + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return out;
}

std::optional<std::uint16_t> Reader::port(std::string_view key, bool allow_zero) const {
  const auto value = get(map_, key);
  if (!value.IsDefined() || value.IsNull()) {
    return std::nullopt;
  }
  // -1 lies below both lower limits, so a list, "80a" or an overflowing number ends in the same
  // error as 70000. The range check also keeps the cast to 16 bits lossless.
  std::int64_t out = -1;
  if (value.IsScalar()) {
    const auto& s = value.Scalar();
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
      out = -1;
    }
  }
  if (out < (allow_zero ? 0 : 1) || out > 65535) {
    fail_at(value, in_quotes(key) + " must be a port number (" + (allow_zero ? "0" : "1") + "-65535)");
  }
  return static_cast<std::uint16_t>(out);
}

std::vector<std::string> Reader::text_list(std::string_view key) const {
  const auto value = get(map_, key);
  std::vector<std::string> out;
  if (!value.IsDefined() || value.IsNull()) {
    return out;
  }
  if (!value.IsSequence()) {
    fail_at(value, in_quotes(key) + " must be a list");
  }
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.IsScalar()) {
      fail_at(item, in_quotes(key) + " must hold texts only");
    }
    out.push_back(item.Scalar());
  }
  return out;
}

}  // namespace clash::yaml
