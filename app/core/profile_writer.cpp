#include "core/profile_writer.hpp"

#include <QStringList>

namespace tavro {

ProfileWriter::ProfileWriter(QString indent_step) : indent_step_(std::move(indent_step)) {}

QString ProfileWriter::write(const nlohmann::ordered_json& value) const {
  QString out;
  write_value(value, QString(), out);
  return out;
}

void ProfileWriter::write_text(const QString& text, const QString& indent, QString& out) const {
  if (!text.contains(QLatin1Char('\n'))) {
    if (!text.contains(QLatin1Char('\''))) {
      out += QLatin1Char('\'') + text + QLatin1Char('\'');
      return;
    }
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    out += QLatin1Char('"') + escaped + QLatin1Char('"');
    return;
  }
  QString body = text;
  if (body.endsWith(QLatin1Char('\n'))) {
    body.chop(1);
    out += QLatin1Char('|');
  } else {
    out += QStringLiteral("|-");
  }
  out += QLatin1Char('\n');
  const QString deeper = indent + indent_step_;
  for (const QString& line : body.split(QLatin1Char('\n'))) {
    out += deeper + line + QLatin1Char('\n');
  }
}

void ProfileWriter::write_value(const nlohmann::ordered_json& value, const QString& indent,
                                QString& out) const {
  const QString deeper = indent + indent_step_;
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      out += QStringLiteral("null");
      return;
    case nlohmann::ordered_json::value_t::boolean:
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      out += QString::fromStdString(value.dump());
      return;
    case nlohmann::ordered_json::value_t::string:
      write_text(QString::fromStdString(value.get_ref<const std::string&>()), indent, out);
      return;
    case nlohmann::ordered_json::value_t::array:
      if (value.empty()) {
        out += QStringLiteral("[]");
        return;
      }
      if (!out.isEmpty()) out += QLatin1Char('\n');
      for (const auto& item : value) {
        out += indent + QStringLiteral("- ");
        write_value(item, deeper, out);
        if (!out.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
      }
      return;
    case nlohmann::ordered_json::value_t::object:
      if (!out.isEmpty() && !value.empty()) out += QLatin1Char('\n');
      for (const auto& [key, item] : value.items()) {
        out += indent + QString::fromStdString(key) + QStringLiteral(": ");
        write_value(item, deeper, out);
        if (!out.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
      }
      return;
    default:
      write_value(nlohmann::ordered_json(value.dump()), indent, out);
      return;
  }
}

}  // namespace tavro
