#include "core/profile_writer.hpp"

#include <QStringList>

#include <algorithm>

namespace tavro {

ProfileWriter::ProfileWriter(QString indent_step) : indent_step_(std::move(indent_step)) {}

QString ProfileWriter::write(const YamlValue& value) const {
  QString out;
  write_value(value, QString(), out);
  return out;
}

QString ProfileWriter::write(const nlohmann::ordered_json& value) const { return write(*YamlValue::from_json(value)); }

namespace {

// Characters YAML cannot hold verbatim inside a quoted or block scalar: C0 and
// C1 controls, DEL, and the Unicode line and paragraph separators.
bool needs_escape(QChar c) {
  const char16_t u = c.unicode();
  return (u < 0x20 && u != '\n') || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 || u == 0xFEFF;
}

bool has_escapes(const QString& text) {
  return std::any_of(text.begin(), text.end(), needs_escape);
}

// A literal block keeps every character when its first line sets the
// indentation, no line is blank but for spaces, and at most one final line
// break is chomped.
bool fits_literal_block(const QString& text) {
  if (has_escapes(text) || text.endsWith(QStringLiteral("\n\n"))) return false;
  bool seen_content = false;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (line.isEmpty()) continue;
    if (line.trimmed().isEmpty()) return false;
    if (!seen_content && (line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t'))) return false;
    seen_content = true;
  }
  return seen_content;
}

QString double_quoted(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '\\': out += QStringLiteral("\\\\"); break;
      case '"': out += QStringLiteral("\\\""); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      default:
        if (needs_escape(c)) {
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  return out + QLatin1Char('"');
}

// Keys stay bare when YAML reads them back as the same text:
// [A-Za-z_][A-Za-z0-9_.-]*, and no null or truth value. Hand-written: the
// writer runs on pool threads, and a QRegularExpression is only reentrant.
bool is_plain_key(const QString& key) {
  auto letter = [](QChar c) { return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_'); };
  if (key.isEmpty() || !letter(key.front())) return false;
  for (const QChar c : key) {
    if (!letter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('.') && c != QLatin1Char('-')) {
      return false;
    }
  }
  static const QStringList reserved{QStringLiteral("null"), QStringLiteral("Null"), QStringLiteral("NULL"),
                                    QStringLiteral("true"), QStringLiteral("True"), QStringLiteral("TRUE"),
                                    QStringLiteral("false"), QStringLiteral("False"), QStringLiteral("FALSE")};
  return !reserved.contains(key);
}

}  // namespace

void ProfileWriter::write_text(const QString& text, const QString& indent, QString& out) const {
  if (!text.contains(QLatin1Char('\n')) || !fits_literal_block(text)) {
    if (!text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('\n')) && !has_escapes(text)) {
      out += QLatin1Char('\'') + text + QLatin1Char('\'');
      return;
    }
    out += double_quoted(text);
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

void ProfileWriter::write_value(const YamlValue& value, const QString& indent, QString& out) const {
  const QString deeper = indent + indent_step_;
  switch (value.kind()) {
    case YamlValue::Kind::null:
      out += QStringLiteral("null");
      return;
    case YamlValue::Kind::scalar:
      // Plain non-texts are digits, signs, dots and letters only: safe bare.
      if (value.plain() && (!value.is_text() || value.is_merge_key())) {
        out += QString::fromStdString(value.text());
      } else {
        write_text(QString::fromStdString(value.text()), indent, out);
      }
      return;
    case YamlValue::Kind::list:
      if (value.items().empty()) {
        out += QStringLiteral("[]");
        return;
      }
      if (!out.isEmpty()) out += QLatin1Char('\n');
      for (const auto& item : value.items()) {
        out += indent + QStringLiteral("- ");
        write_value(*item, deeper, out);
        if (!out.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
      }
      return;
    case YamlValue::Kind::map:
      if (value.entries().empty()) {
        out += QStringLiteral("{}");
        return;
      }
      if (!out.isEmpty()) out += QLatin1Char('\n');
      for (const auto& [key, item] : value.entries()) {
        const QString name = QString::fromStdString(key->text());
        // A key read as a number or a truth value stays one, as values do.
        const bool bare = (key->plain() && (!key->is_text() || key->is_merge_key())) || is_plain_key(name);
        const QString written = bare ? name : double_quoted(name);
        // The YAML library takes implicit keys of up to 1024 bytes; longer ones need "? ".
        if (written.toUtf8().size() > 1000) {
          out += indent + QStringLiteral("? ") + written + QLatin1Char('\n') + indent + QStringLiteral(": ");
        } else {
          out += indent + written + QStringLiteral(": ");
        }
        write_value(*item, deeper, out);
        if (!out.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
      }
      return;
  }
}

}  // namespace tavro
