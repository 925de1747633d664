#include "shell/start_up_error_box.hpp"

#include "base/log_sink.hpp"
#include "base/preference_keys.hpp"
#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"

#include <QPushButton>

namespace tavro {

std::unique_ptr<QMessageBox> make_start_up_error_box(const QString& step, const QString& reason,
                                                     const PreferencesStore* preferences) {
  if (preferences && preferences->is_loaded())
    set_current_locale(locale_from_lan(preferences->get_text(preference_keys::language(), QString())));
  auto box = std::make_unique<QMessageBox>();
  box->setIcon(QMessageBox::Critical);
  box->setWindowTitle(QStringLiteral("Tavro Pro"));
  box->setText(lookup(QStringLiteral("Tavro Pro 无法启动：启动步骤“%1”失败。")).arg(step));
  const QString log_line = lookup(QStringLiteral("详细信息见日志文件：%1")).arg(LogSink::default_file_path());
  box->setInformativeText(reason.isEmpty() ? log_line : reason + QStringLiteral("\n\n") + log_line);
  box->setStandardButtons(QMessageBox::Close);
  // The box can come before the toolkit's own translations are installed.
  box->button(QMessageBox::Close)->setText(lookup(QStringLiteral("Close")));
  return box;
}

}  // namespace tavro
