#pragma once

// Typed reads of profile values with errors that say where and what. Every
// read throws ProfileError; "<<" merge keys are honoured, as profiles use them
// to share group settings.

#include "config/profile_error.hpp"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash::yaml {

// "line 3, column 7" (1-based) of the node.
std::string position(const YAML::Node& node);

// The value under key in a map, merge keys included; an undefined node when absent.
YAML::Node get(const YAML::Node& map, std::string_view key);

// Messages start with the line and column of the offending value (or of the
// map), then the context, e.g. "proxy"; they name keys, never values read from
// the profile.
class Reader {
 public:
  explicit Reader(const YAML::Node& map, std::string context = {}) : map_(map), context_(std::move(context)) {}

  const YAML::Node& node() const { return map_; }
  bool has(std::string_view key) const;
  [[noreturn]] void fail(const std::string& message) const;
  [[noreturn]] void fail_at(const YAML::Node& value, const std::string& message) const;

  std::optional<std::string> text(std::string_view key) const;
  std::string required_text(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max) const;
  std::optional<std::uint16_t> port(std::string_view key, bool allow_zero) const;
  std::vector<std::string> text_list(std::string_view key) const;

 private:
  YAML::Node map_;
  std::string context_;
};

}  // namespace clash::yaml
