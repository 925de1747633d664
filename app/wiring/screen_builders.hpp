#pragma once

#include "screens/panel_links.hpp"

#include <QWidget>

#include <memory>

namespace tavro {

class ServiceRegistry;

// The screens as the running application builds them: each reads the services
// it needs from the registry when it is built.
std::unique_ptr<QWidget> build_sign_in_screen(ServiceRegistry& registry);
std::unique_ptr<QWidget> build_store_screen(ServiceRegistry& registry);
std::unique_ptr<QWidget> build_personal_centre_screen(ServiceRegistry& registry);

// Discovery's base URL and the page opener with the account's token.
PanelLinks panel_links(ServiceRegistry& registry);

// Shows the connections and logs window (the core's from the registry, when
// there is one), bringing the open one to the front. For the tray and settings.
QWidget* open_connections_window(ServiceRegistry& registry);

}  // namespace tavro
