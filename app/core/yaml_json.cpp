#include "core/yaml_json.hpp"

#include <yaml-cpp/yaml.h>

#include <QRegularExpression>

#include <charconv>
#include <stdexcept>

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

// yaml-cpp writes the "\N" escape as a single byte, which is not
// UTF-8; such a text would be changed by every later step or fail to print.
const std::string& checked_text(const std::string& text) {
  const QByteArray bytes = QByteArray::fromStdString(text);
  if (QString::fromUtf8(bytes).toUtf8() != bytes) throw std::runtime_error("YAML text is not valid UTF-8");
  return text;
}

struct Converter {
  long nodes = 0;

  json convert(const YAML::Node& node, int depth) {
    if (depth > YamlJson::max_depth) throw std::runtime_error("YAML nesting too deep");
    if (++nodes > YamlJson::max_nodes) throw std::runtime_error("YAML document too large");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return nullptr;
      case YAML::NodeType::Scalar:
        if (node.Tag() == "?") return plain_scalar(checked_text(node.Scalar()));
        return checked_text(node.Scalar());
      case YAML::NodeType::Sequence: {
        json list = json::array();
        for (const auto& item : node) list.push_back(convert(item, depth + 1));
        return list;
      }
      case YAML::NodeType::Map: {
        json map = json::object();
        for (const auto& entry : node) {
          if (!entry.first.IsScalar()) throw std::runtime_error("YAML map key is not a scalar");
          map[checked_text(entry.first.Scalar())] = convert(entry.second, depth + 1);
        }
        return map;
      }
    }
    return nullptr;
  }
};

}  // namespace

std::optional<nlohmann::ordered_json> YamlJson::parse(const QString& text, QString* error) {
  try {
    const YAML::Node root = YAML::Load(text.toStdString());
    Converter converter;
    return converter.convert(root, 0);
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

}  // namespace tavro
