#include "screens/panel_links.hpp"

#include "base/log_categories.hpp"
#include "base/text_lookup.hpp"
#include "screens/panel_address.hpp"
#include "widgets/toast.hpp"

namespace tavro {

QString page_unavailable_text() { return lookup(QStringLiteral("无法获取官网地址，请稍后重试")); }

void open_panel_address(const PanelLinks& links, const std::optional<QString>& address,
                        QWidget* near) {
  if (!address || !web_address(*address)) {
    qCWarning(lc_screens) << "no panel page address to open";
    show_toast(page_unavailable_text(), near);
    return;
  }
  links.open_page(*address);
}

}  // namespace tavro
