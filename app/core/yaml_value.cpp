#include "core/yaml_value.hpp"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <charconv>

namespace tavro {
namespace {

using json = nlohmann::ordered_json;

json plain_scalar(const std::string& text) {
  static const QRegularExpression int_re(QStringLiteral("^[-+]?[0-9]+$"));
  static const QRegularExpression hex_re(QStringLiteral("^0x[0-9a-fA-F]+$"));
  static const QRegularExpression float_re(
      QStringLiteral("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$"));
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  const QString q = QString::fromStdString(text);
  if (int_re.match(q).hasMatch()) {
    long long v = 0;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), v);
    if (ec == std::errc() && ptr == text.data() + text.size()) return v;
    return text;  // too large for an integer: keep the digits
  }
  if (hex_re.match(q).hasMatch()) {
    bool ok = false;
    const qlonglong v = q.mid(2).toLongLong(&ok, 16);
    if (ok) return v;
    return text;
  }
  if (float_re.match(q).hasMatch()) {
    bool ok = false;
    const double v = q.toDouble(&ok);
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
