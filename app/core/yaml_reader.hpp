#pragma once

#include "core/yaml_value.hpp"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace tavro {

// Reads the first YAML document of an untrusted text within the bounds the
// engine puts on a profile, in one pass over the parser's events: nothing is
// built past a bound, and aliases are shared, never copied, so a few hundred
// bytes that stand for millions of values cost a few hundred bytes' work.
class YamlReader {
public:
  struct Bounds {
    std::size_t max_bytes = 16u << 20;
    int max_depth = 64;
    std::uint64_t max_nodes = 4'000'000;  // after alias expansion
    std::size_t max_scalar_bytes = 1u << 20;
    std::uint64_t max_entries = 200'000;  // in one list or map
    // Maps a map takes keys from through "<<" merge keys, nested merges
    // included: each lookup of a key that is not there visits all of them.
    std::uint64_t max_merged_maps = 1'000;
  };

  // The document (null for an empty text), or none with the reason.
  static YamlValue::Ptr read(const QString& text, QString* error = nullptr);
  static YamlValue::Ptr read(const QString& text, QString* error, const Bounds& bounds);
};

}  // namespace tavro
