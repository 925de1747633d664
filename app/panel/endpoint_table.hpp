#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace tavro {

// The panel's API paths by operation name, in their fixed order.
class EndpointTable {
 public:
  EndpointTable();

  // The path of `operation`; empty for an unknown name.
  QString path(const QString& operation) const;
  const QList<QPair<QString, QString>>& entries() const { return entries_; }

 private:
  QList<QPair<QString, QString>> entries_;
};

}  // namespace tavro
