#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tavro {

// One open connection as the controller's GET /connections lists it.
struct ConnectionEntry {
  QString id;
  QString host;   // "name:port", or the address when no name is known
  QString rule;   // "DOMAIN-SUFFIX(example.com)", or the rule's name alone
  QString chain;  // the proxies it went through, outermost first: "Proxy → n1"
  qint64 upload = 0;
  qint64 download = 0;
  QDateTime start;  // invalid when the controller gave none
};

// The connections of a GET /connections reply, newest first; nullopt when the
// reply is not the controller's JSON.
std::optional<QList<ConnectionEntry>> parse_connections(const QByteArray& json);

// "45s", "12m 03s", "3h 07m": how long a connection has been open at `now`.
QString duration_text(const QDateTime& start, const QDateTime& now);

// "0 B", "1.5 KB", "12.0 MB": a byte count in its shortest unit.
QString byte_text(qint64 bytes);

}  // namespace tavro
