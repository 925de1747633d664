#pragma once

#include "platform/system_proxy.hpp"

#include <QStringList>

namespace tavro {

// GNOME through GSettings (org.gnome.system.proxy, via the gsettings command)
// and KDE through kioslaverc; both are set and both are cleared, because the
// running desktop cannot be told reliably and other toolkits read either one.
class GnomeKdeSystemProxy final : public SystemProxy {
public:
  // kioslaverc: the KDE file to edit; kde_running: whether to ask KIO to re-read it.
  explicit GnomeKdeSystemProxy(QString kioslaverc, bool kde_running);
  // The user's kioslaverc and the desktop this process runs in.
  GnomeKdeSystemProxy();

  QCoro::Task<QString> set_proxy(Kind kind, int port) override;
  QCoro::Task<QString> clean_proxy() override;

  // Sets keys of one section of an INI text, keeping every other line as it was.
  static QString set_ini_keys(const QString& ini, const QString& section, const QList<QPair<QString, QString>>& keys);

private:
  QCoro::Task<QString> gsettings(QStringList arguments);
  QCoro::Task<bool> gnome_available();
  QString write_kioslaverc(const QList<QPair<QString, QString>>& keys);

  QString kioslaverc_;
  bool kde_running_;
};

}  // namespace tavro
