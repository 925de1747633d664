#include "base/log_scrubber.hpp"

#include <QRegularExpression>
#include <QUrl>

namespace tavro {

namespace {

const QString kMask = QStringLiteral("***");

// Names whose values are secrets wherever they appear as a member or parameter.
#define TAVRO_SECRET_NAMES                                                             \
  "auth_data|token|subscribe_url|uuid|password|passwd|secret|access_token|auth_token|" \
  "authorization|proxy-authorization|cookie|set-cookie|skt|email|invite_code|invitecode"

const QRegularExpression& json_member() {
  // A quoted member name followed by ':', in plain or escaped (\"name\") form.
  static const QRegularExpression re(QString::fromLatin1(R"re((\\?)"(?:)re" TAVRO_SECRET_NAMES R"re()\1"\s*:\s*)re"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Length of the JSON value starting at `from`: a string, a balanced object or
// array, or a bare scalar. Text that ends early counts up to its end.
qsizetype json_value_length(const QString& text, qsizetype from, bool escaped_quotes) {
  const qsizetype n = text.size();
  if (from >= n) return 0;
  auto string_end = [&](qsizetype at) {
    // `at` is on the opening quote (or on the backslash of \").
    qsizetype i = at + (escaped_quotes ? 2 : 1);
    while (i < n) {
      if (escaped_quotes) {
        if (text[i] == u'\\' && i + 1 < n && text[i + 1] == u'"') return i + 2;
        ++i;
      } else {
        if (text[i] == u'\\') {
          i += 2;
          continue;
        }
        if (text[i] == u'"') return i + 1;
        ++i;
      }
    }
    return n;
  };
  auto at_quote = [&](qsizetype i) {
    return escaped_quotes ? (text[i] == u'\\' && i + 1 < n && text[i + 1] == u'"') : text[i] == u'"';
  };

  const QChar first = text[from];
  if (at_quote(from)) return string_end(from) - from;
  if (first == u'{' || first == u'[') {
    int depth = 0;
    qsizetype i = from;
    while (i < n) {
      if (at_quote(i)) {
        i = string_end(i);
        continue;
      }
      const QChar c = text[i];
      if (c == u'{' || c == u'[') ++depth;
      if (c == u'}' || c == u']') {
        if (--depth == 0) return i + 1 - from;
      }
      ++i;
    }
    return n - from;
  }
  qsizetype i = from;
  while (i < n && text[i] != u',' && text[i] != u'}' && text[i] != u']' && !text[i].isSpace() &&
         !(escaped_quotes && text[i] == u'\\')) {
    ++i;
  }
  return i - from;
}

QString scrub_json_members(const QString& text) {
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  auto it = json_member().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    if (m.capturedStart() < pos) continue;  // inside a value already masked
    const bool escaped = !m.captured(1).isEmpty();
    const qsizetype value_start = m.capturedEnd();
    const qsizetype length = json_value_length(text, value_start, escaped);
    out += QStringView(text).mid(pos, value_start - pos);
    out += escaped ? QStringLiteral("\\\"***\\\"") : QStringLiteral("\"***\"");
    pos = value_start + length;
  }
  out += QStringView(text).mid(pos);
  return out;
}

struct Rule {
  QRegularExpression pattern;
  QString replacement;
};

const std::vector<Rule>& rules() {
  using RE = QRegularExpression;
  const auto ci = RE::CaseInsensitiveOption;
  static const std::vector<Rule> list = {
      // Everything after "request body" is dropped, whatever shape it has.
      {RE(QStringLiteral(R"re(\b(request[ _-]?body)\b[\s\S]*)re"), ci), QStringLiteral("\\1: ") + kMask},
      // Header lines and Qt's printing of header pairs.
      {RE(QStringLiteral(R"re(\b(Authorization|Proxy-Authorization|Cookie|Set-Cookie)\s*:\s*[^\r\n]*)re"), ci),
       QStringLiteral("\\1: ") + kMask},
      {RE(QStringLiteral(R"re(("(?:Authorization|Proxy-Authorization|Cookie|Set-Cookie)"\s*,\s*)"[^"]*")re"), ci),
       QStringLiteral("\\1\"") + kMask + QStringLiteral("\"")},
      {RE(QStringLiteral(R"re(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)re"), ci), QStringLiteral("\\1 ") + kMask},
      // Query strings, form bodies and plain "name=value" / "name: value" text.
      {RE(QString::fromLatin1(R"re((?<![A-Za-z0-9_-])()re" TAVRO_SECRET_NAMES R"re()=[^&\s"'<>]*)re"), ci),
       QStringLiteral("\\1=") + kMask},
      // A value, not prose: one that carries a digit or a symbol, or that ends
      // its phrase ("password: hunter," or at the line's end). "token: network
      // error" is a message about a token and keeps its words.
      {RE(QStringLiteral(R"re((?<![A-Za-z0-9_"\\-])(auth_data|token|subscribe_url|uuid|password|passwd|secret|email|invite_?code)\s*:[ \t]*(?!["\s*]))re"
                         R"re((?:(?=[^\s,}\]]*[0-9_.=+/~%@-])[^\s,}\]]+|[^\s,}\]]+(?=[ \t]*(?:$|[,;}\]\r\n]))))re"),
          ci),
       QStringLiteral("\\1: ") + kMask},
      // Proxy share links carry their credentials before '@' (or base64 in full).
      {RE(QStringLiteral(R"re(\b(ss|ssr|trojan|vless|hysteria2?|tuic)://[^@\s/]+@)re"), ci),
       QStringLiteral("\\1://") + kMask + QStringLiteral("@")},
      {RE(QStringLiteral(R"re(\bvmess://[A-Za-z0-9+/=_-]+)re"), ci), QStringLiteral("vmess://") + kMask},
      // user:password@ in any other URL.
      {RE(QStringLiteral(R"re(\b([a-z][a-z0-9+.-]*://[^/\s:@]+):[^/\s@]+@)re"), ci),
       QStringLiteral("\\1:") + kMask + QStringLiteral("@")},
      // E-mail addresses name the user wherever they stand. A host after '@'
      // needs a letter-only last label, so "user@1.2.3.4" stays.
      {RE(QStringLiteral(R"re((?<![A-Za-z0-9._%+*-])[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)re")),
       kMask + QStringLiteral("@") + kMask},
  };
  return list;
}

#undef TAVRO_SECRET_NAMES

}  // namespace

QString address_for_display(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) {
    return url.isEmpty() ? url : QStringLiteral("<unreadable address>");
  }
  QString shown = parsed.scheme() + QStringLiteral("://") + parsed.host(QUrl::FullyEncoded);
  const bool more = (!parsed.path().isEmpty() && parsed.path() != u"/") || parsed.hasQuery() || parsed.hasFragment();
  if (more) shown += QStringLiteral("/\u2026");
  return shown;
}

QString scrub_log_text(const QString& text) {
  QString out = scrub_json_members(text);
  for (const auto& rule : rules()) out.replace(rule.pattern, rule.replacement);
  return out;
}

}  // namespace tavro
