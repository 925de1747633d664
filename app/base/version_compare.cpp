#include "base/version_compare.hpp"

#include <QStringList>

#include <algorithm>

namespace tavro {

namespace {

bool is_number(const QString& segment) {
  return !segment.isEmpty() && std::all_of(segment.begin(), segment.end(), [](QChar c) {
    return c >= u'0' && c <= u'9';
  });
}

// Digits compared without converting, so a segment longer than any integer type
// still orders correctly.
int compare_numbers(QString a, QString b) {
  auto strip = [](QString& s) {
    qsizetype zeros = 0;
    while (zeros + 1 < s.size() && s[zeros] == u'0') ++zeros;
    s.remove(0, zeros);
  };
  strip(a);
  strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

int compare_versions(const QString& a, const QString& b) {
  const QStringList left = a.trimmed().split(u'.');
  const QStringList right = b.trimmed().split(u'.');
  const qsizetype count = std::max(left.size(), right.size());
  for (qsizetype i = 0; i < count; ++i) {
    const QString x = i < left.size() ? left[i] : QStringLiteral("0");
    const QString y = i < right.size() ? right[i] : QStringLiteral("0");
    const int order = is_number(x) && is_number(y) ? compare_numbers(x, y) : x.compare(y);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace tavro
