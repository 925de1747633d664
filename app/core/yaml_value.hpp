#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro {

// A YAML value as read: every scalar keeps its exact text and whether it was
// plain, so a profile written back says what it said ("0123456" stays
// "0123456", not 123456). Values are immutable and shared: an alias is the node
// it names, not a copy, so reading costs what the text costs.
class YamlValue {
public:
  enum class Kind { null, scalar, list, map };
  using Ptr = std::shared_ptr<const YamlValue>;
  using Entry = std::pair<Ptr, Ptr>;  // a scalar key and its value

  static Ptr null();
  static Ptr scalar(std::string text, bool plain);
  static Ptr list(std::vector<Ptr> items);
  static Ptr map(std::vector<Entry> entries);
  // Numbers and truth values become plain scalars of their JSON text, texts quoted ones.
  static Ptr from_json(const nlohmann::ordered_json& value);

  Kind kind() const { return kind_; }
  bool is_map() const { return kind_ == Kind::map; }
  const std::string& text() const { return text_; }
  bool plain() const { return plain_; }
  // A scalar that YAML's core schema reads as a text: quoted, or plain and
  // neither a number, a truth value nor null.
  bool is_text() const;
  const std::vector<Ptr>& items() const { return items_; }
  const std::vector<Entry>& entries() const { return entries_; }
  bool is_merge_key() const { return kind_ == Kind::scalar && plain_ && text_ == "<<"; }

  // The value under a key of this map, else of the maps its "<<" keys merge
  // in, as the engine looks values up; null when there is none.
  const YamlValue* find(std::string_view key) const;
  // Only this map's own entries, no merge keys followed.
  const YamlValue* find_own(std::string_view key) const;

  // Plain scalars read as YAML's core schema reads them; quoted ones are texts.
  nlohmann::ordered_json to_json() const;

  // Same shape and texts, each scalar alike in being a text or not and in
  // being a merge key or not (a plain "http" and a quoted 'http' are the same reading).
  friend bool operator==(const YamlValue& a, const YamlValue& b);

private:
  YamlValue() = default;

  Kind kind_ = Kind::null;
  std::string text_;
  bool plain_ = false;
  std::vector<Ptr> items_;
  std::vector<Entry> entries_;
};

}  // namespace tavro
