#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace tavro {

// The built-in texts of the user interface: per locale key ("en_US", "zh_CN"),
// the entries in their fixed order. A text the interface writes in Chinese is
// its own key: "zh_CN" maps it to itself and "en_US" to its English form, and
// "@name" markers in it are filled by lookup_with_params.
class TranslationTable {
 public:
  struct Locale {
    QString key;
    QList<QPair<QString, QString>> entries;
  };

  explicit TranslationTable(QList<Locale> locales);

  // The table the program ships; built on first use, never changed.
  static const TranslationTable& standard();

  const QList<Locale>& locales() const { return locales_; }
  // The text of `key` in the locale `locale_key`; absent when either is missing.
  std::optional<QString> find(const QString& locale_key, const QString& key) const;

 private:
  QList<Locale> locales_;
  QHash<QString, QHash<QString, QString>> index_;
};

}  // namespace tavro
