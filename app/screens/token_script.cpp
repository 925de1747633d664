#include "screens/token_script.hpp"

namespace tavro {

QString javascript_string_literal(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += QLatin1Char('"');
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    switch (u) {
      case u'"': out += QStringLiteral("\\\""); break;
      case u'\\': out += QStringLiteral("\\\\"); break;
      case u'\n': out += QStringLiteral("\\n"); break;
      case u'\r': out += QStringLiteral("\\r"); break;
      case u'\t': out += QStringLiteral("\\t"); break;
      // '<' and '>' escaped so neither "</script>" nor "<!--" can appear.
      case u'<':
      case u'>':
      case u'\u2028':
      case u'\u2029':
        out += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  out += QLatin1Char('"');
  return out;
}

QString web_origin(const QUrl& address) {
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || (scheme != u"http" && scheme != u"https") ||
      address.host().isEmpty()) {
    return {};
  }
  const int default_port = scheme == u"https" ? 443 : 80;
  // host(FullyEncoded) gives IPv6 without brackets and IDN in ACE form, as a browser does.
  QString host = address.host(QUrl::FullyEncoded).toLower();
  if (host.contains(QLatin1Char(':'))) {
    host = QLatin1Char('[') + host + QLatin1Char(']');
  }
  QString origin = scheme + QStringLiteral("://") + host;
  const int port = address.port(default_port);
  if (port != default_port) {
    origin += QLatin1Char(':') + QString::number(port);
  }
  return origin;
}

QString token_script(const QString& token, const QString& panel_origin) {
  return QStringLiteral("if (window.location.origin === %1) {\n"
                        "  window.localStorage.setItem('authorization', %2);\n"
                        "}\n")
      .arg(javascript_string_literal(panel_origin), javascript_string_literal(token));
}

}  // namespace tavro
