#include "base/text_lookup.hpp"

#include "base/translation_table.hpp"

#include <optional>

namespace tavro {

namespace {

// The current-locale slot; empty means the system's locale.
std::optional<QLocale>& locale_slot() {
  static std::optional<QLocale> slot;
  return slot;
}

QString language_of(const QString& key) { return key.section(u'_', 0, 0); }

}  // namespace

QString locale_key(const QLocale& locale) {
  return QLocale::languageToCode(locale.language()) + u'_' + QLocale::territoryToCode(locale.territory());
}

QString lookup(const QString& text) {
  const auto& table = TranslationTable::standard();
  const QString key = locale_key(current_locale());
  if (auto found = table.find(key, text)) return *found;
  const QString language = language_of(key);
  for (const auto& locale : table.locales()) {
    if (locale.key == key || language_of(locale.key) != language) continue;
    if (auto found = table.find(locale.key, text)) return *found;
  }
  return text;
}

QString lookup_with_params(const QString& text, const QList<QPair<QString, QString>>& params) {
  QString result = lookup(text);
  for (const auto& [name, value] : params) result.replace(u'@' + name, value);
  return result;
}

void set_current_locale(const QLocale& locale) { locale_slot() = locale; }

QLocale current_locale() { return locale_slot().value_or(QLocale::system()); }

QLocale locale_from_lan(const QString& lan) {
  if (lan.isEmpty()) return QLocale::system();
  const qsizetype split = lan.indexOf(u'_');
  if (split < 0) return QLocale(QLocale::codeToLanguage(lan));
  return QLocale(QLocale::codeToLanguage(lan.left(split)), QLocale::codeToTerritory(lan.mid(split + 1)));
}

}  // namespace tavro
