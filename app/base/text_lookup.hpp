#pragma once

#include <QList>
#include <QLocale>
#include <QPair>
#include <QString>

namespace tavro {

// The text to show for `text` in the current locale: the table's entry for the
// locale, else for another locale of the same language, else `text` itself.
QString lookup(const QString& text);

// lookup(text) with every "@name" marker replaced, parameters in their order.
QString lookup_with_params(const QString& text, const QList<QPair<QString, QString>>& params);

// The locale of the user interface; the system's until the root view sets one.
void set_current_locale(const QLocale& locale);
QLocale current_locale();

// The locale a "lan" preference names: "" follows the system, "zh_CN" is
// language and country, and a value without "_" names the language alone.
QLocale locale_from_lan(const QString& lan);

// "en_US" for American English: the form the translation table is keyed by.
QString locale_key(const QLocale& locale);

}  // namespace tavro
