#include "core/yaml_value.hpp"

#include <QString>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tavro {
namespace {

using json = nlohmann::ordered_json;

// Hand-written rather than regular expressions: these run on pool threads,
// and a QRegularExpression is only reentrant.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Advances over one or more digits; false when there is none.
bool digits(std::string_view text, std::size_t& i, bool (*digit)(char) = is_digit) {
  const std::size_t start = i;
  while (i < text.size() && digit(text[i])) ++i;
  return i > start;
}

std::size_t after_sign(std::string_view text) { return !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0; }

// [-+]?[0-9]+
bool is_int(std::string_view text) {
  std::size_t i = after_sign(text);
  return digits(text, i) && i == text.size();
}

// 0x[0-9a-fA-F]+
bool is_hex(std::string_view text) {
  std::size_t i = 2;
  return text.size() > 2 && text.substr(0, 2) == "0x" && digits(text, i, is_hex_digit) && i == text.size();
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float(std::string_view text) {
  std::size_t i = after_sign(text);
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits(text, i)) return false;
  } else {
    if (!digits(text, i)) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      digits(text, i);
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (!digits(text, i)) return false;
  }
  return i == text.size();
}

json plain_scalar(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (is_int(text)) {
    long long v = 0;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), v);
    if (ec == std::errc() && ptr == text.data() + text.size()) return v;
    return text;  // too large for an integer: keep the digits
  }
  if (is_hex(text)) {
    bool ok = false;
    const qlonglong v = QString::fromStdString(text).mid(2).toLongLong(&ok, 16);
    if (ok) return v;
    return text;
  }
  if (is_float(text)) {
    bool ok = false;
    const double v = QString::fromStdString(text).toDouble(&ok);
    if (ok) return v;
  }
  return text;
}

}  // namespace

YamlValue::Ptr YamlValue::null() {
  static const Ptr value(new YamlValue());
  return value;
}

YamlValue::Ptr YamlValue::scalar(std::string text, bool plain) {
  auto value = std::shared_ptr<YamlValue>(new YamlValue());
  value->kind_ = Kind::scalar;
  value->text_ = std::move(text);
  value->plain_ = plain;
  return value;
}

YamlValue::Ptr YamlValue::list(std::vector<Ptr> items) {
  auto value = std::shared_ptr<YamlValue>(new YamlValue());
  value->kind_ = Kind::list;
  value->items_ = std::move(items);
  return value;
}

YamlValue::Ptr YamlValue::map(std::vector<Entry> entries) {
  auto value = std::shared_ptr<YamlValue>(new YamlValue());
  value->kind_ = Kind::map;
  value->entries_ = std::move(entries);
  return value;
}

YamlValue::Ptr YamlValue::from_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return null();
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return scalar(value.dump(), true);
    case json::value_t::string:
      return scalar(value.get<std::string>(), false);
    case json::value_t::array: {
      std::vector<Ptr> items;
      for (const auto& item : value) items.push_back(from_json(item));
      return list(std::move(items));
    }
    case json::value_t::object: {
      std::vector<Entry> entries;
      for (const auto& [key, item] : value.items()) entries.emplace_back(scalar(key, false), from_json(item));
      return map(std::move(entries));
    }
    default:
      return scalar(value.dump(), false);
  }
}

bool YamlValue::is_text() const {
  return kind_ == Kind::scalar && (!plain_ || plain_scalar(text_).is_string());
}

const YamlValue* YamlValue::find_own(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (!k->is_merge_key() && k->text() == key) return v.get();
  }
  return nullptr;
}

const YamlValue* YamlValue::find(std::string_view key) const {
  if (const YamlValue* own = find_own(key)) return own;
  // The reader bounds how many maps a merge reaches, so this stays cheap.
  for (const auto& [k, v] : entries_) {
    if (!k->is_merge_key()) continue;
    if (v->is_map()) {
      if (const YamlValue* found = v->find(key)) return found;
    } else if (v->kind() == Kind::list) {
      for (const auto& item : v->items()) {
        if (!item->is_map()) continue;
        if (const YamlValue* found = item->find(key)) return found;
      }
    }
  }
  return nullptr;
}

json YamlValue::to_json() const {
  switch (kind_) {
    case Kind::null:
      return nullptr;
    case Kind::scalar:
      return plain_ ? plain_scalar(text_) : json(text_);
    case Kind::list: {
      json out = json::array();
      for (const auto& item : items_) out.push_back(item->to_json());
      return out;
    }
    case Kind::map: {
      json out = json::object();
      for (const auto& [key, item] : entries_) out[key->text()] = item->to_json();
      return out;
    }
  }
  return nullptr;
}

bool operator==(const YamlValue& a, const YamlValue& b) {
  if (&a == &b) return true;
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case YamlValue::Kind::null:
      return true;
    case YamlValue::Kind::scalar:
      return a.text_ == b.text_ && a.is_text() == b.is_text() && a.is_merge_key() == b.is_merge_key();
    case YamlValue::Kind::list:
      return std::equal(a.items_.begin(), a.items_.end(), b.items_.begin(), b.items_.end(),
                        [](const auto& x, const auto& y) { return *x == *y; });
    case YamlValue::Kind::map:
      return std::equal(a.entries_.begin(), a.entries_.end(), b.entries_.begin(), b.entries_.end(),
                        [](const auto& x, const auto& y) { return *x.first == *y.first && *x.second == *y.second; });
  }
  return false;
}

}  // namespace tavro
