#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace tavro {

// What the screens need from the panel side to open its pages: the base URL
// (asked anew each time, as discovery keeps none) and a way to open an address
// for the signed-in user.
struct PanelLinks {
  std::function<QCoro::Task<std::optional<QString>>()> find_base_url;
  std::function<void(const QString& address)> open_page;
};

// The toast shown when a page cannot be opened because there is no address.
QString page_unavailable_text();

// Opens `address` through `links`, or shows the unavailable toast over `near`.
void open_panel_address(const PanelLinks& links, const std::optional<QString>& address,
                        QWidget* near);

}  // namespace tavro
