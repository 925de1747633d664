/*
 * Fills the tray menu with entries for the current core and keeps the icon and tool tip in step
 * with it. Entries are not updated in place: a change in the core or the language schedules a
 * rebuild, which drops what built_ lists and inserts fresh entries before the exit item. Handlers
 * change the core and then, where a check mark could be wrong, schedule a rebuild so the menu
 * shows the core's real state. Traffic rates change often and touch only the icon and its tool
 * tip.
 */
#include "tray/tray_menu.hpp"

#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "core/status_text.hpp"
#include "base/preference_keys.hpp"
#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"
#include "core/tun_switch.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tavro {
namespace {

struct ModeItem {
  const char* mode;
  const char* label;
};
// The order here is the order in the menu. The first text is the value the core uses, the second
// the lookup key for the label.
constexpr ModeItem mode_items[] = {{"rule", "规则"}, {"global", "全局"}, {"direct", "直连"}};

// Falls back to "rule" while the core has no general settings or they name no mode.
QString mode_of(const CoreService& core) {
  return core.general() && core.general()->mode ? *core.general()->mode : QStringLiteral("rule");
}

QString mode_label(const QString& mode) {
  for (const auto& item : mode_items) {
    if (mode == QLatin1String(item.mode)) return lookup(QString::fromUtf8(item.label));
  }
  // A mode outside the table is shown under its raw name.
  return mode;
}

// A menu text shows "&" as a mnemonic marker unless doubled.
QString menu_text(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// The menu is rebuilt afterwards either way: a refused change leaves the
// fields as they were, and the item's check mark must go back with them.
QCoro::Task<void> switch_proxy(QPointer<CoreService> core, QPointer<TrayMenu> menu) {
  if (!core) co_return;
  if (core->system_proxy_on()) {
    co_await core->clear_system_proxy(true);
  } else {
    co_await core->set_system_proxy();
  }
  // The menu may have been destroyed during the await. Both pointers are passed by value so that
  // the coroutine keeps its own copies.
  if (menu) menu->schedule_rebuild();
}

void switch_mode(CoreService* core, TrayMenu& menu, const QString& mode) {
  if (!core) return;
  // Choosing the current mode again sends nothing to the core, yet the rebuild still runs to set
  // the check marks.
  if (mode_of(*core) != mode) core->set_mode(mode);
  menu.schedule_rebuild();
}

void choose_node(CoreService* core, TrayMenu& menu, const QString& group, const QString& node) {
  if (!core) return;
  // The selected node is refreshed only when the core accepted the choice; after a refusal the
  // rebuild moves the check mark back.
  if (core->select_node(group, node)) core->update_selected_node();
  menu.schedule_rebuild();
}

QCoro::Task<void> test_current_group(QPointer<CoreService> core) {
  if (!core) co_return;
  const QString group = core->current_group();
  if (group.isEmpty()) co_return;
  const QStringList nodes = core->proxies().entry(group).value(QLatin1String("all")).toVariant().toStringList();
  co_await core->test_group_delays(nodes);
}

}  // namespace

// The exit item must already be in the menu, because rebuild() places entries relative to it. The
// rebuild at the end gives a usable signed-out menu before a core is set.
TrayMenu::TrayMenu(QMenu& menu, QAction* exit_item, QSystemTrayIcon* icon, Actions actions, QObject* parent)
    : QObject(parent), menu_(menu), exit_item_(exit_item), icon_(icon), actions_(std::move(actions)) {
  // A new language from the settings shows here at once.
  connect(&PreferencesStore::instance(), &PreferencesStore::value_changed, this, [this](const QString& key) {
    if (key == preference_keys::language()) schedule_rebuild();
  });
  connect(&menu_, &QMenu::aboutToShow, this, [this] { menu_.setPalette(QApplication::palette()); });
  rebuild();
}

TrayMenu::~TrayMenu() {
  // Deleting a submenu also deletes its menu action, which is listed after it. The QPointer is
  // null by then, and deleting null does nothing.
  for (const QPointer<QObject>& object : built_) delete object.data();
}

void TrayMenu::set_core(CoreService* core) {
  core_ = core;
  // Replacing the context object destroys the old one and with it the connections to the previous
  // core, so that core can no longer trigger rebuilds here.
  core_context_ = std::make_unique<QObject>();
  if (core) {
    QObject* context = core_context_.get();
    const auto later = [this] { schedule_rebuild(); };
    connect(core, &CoreService::general_changed, context, later);
    connect(core, &CoreService::proxies_changed, context, later);
    connect(core, &CoreService::system_proxy_on_changed, context, later);
    connect(core, &CoreService::tun_mode_changed, context, later);
    connect(core, &CoreService::selected_node_changed, context, later);
    connect(core, &CoreService::delays_changed, context, later);
    connect(core, &CoreService::upload_rate_changed, context, [this] { update_icon(); });
    connect(core, &CoreService::download_rate_changed, context, [this] { update_icon(); });
    // The sign-out deletes the core: back to the signed-out menu.
    connect(core, &QObject::destroyed, context, later);
  }
  rebuild();
}

void TrayMenu::schedule_rebuild() {
  // Several changes in one turn of the event loop share one rebuild. The delay also lets a clicked
  // action finish its handlers before it is taken out of the menu.
  if (rebuild_pending_) return;
  rebuild_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before rebuilding, so a change reported during the rebuild schedules another one.
    rebuild_pending_ = false;
    rebuild();
  });
}

void TrayMenu::rebuild() {
  // Old entries leave the menu at once, but their deletion waits for the event loop, since one of
  // them may still be in use. An entry that is already gone reads as null and is skipped.
  for (const QPointer<QObject>& object : built_) {
    if (auto* action = qobject_cast<QAction*>(object.data())) menu_.removeAction(action);
    if (object) object->deleteLater();
  }
  built_.clear();
  // The menu outlives theme changes and has no window to inherit them from.
  menu_.setPalette(QApplication::palette());
  const auto add = [this](const QString& text, const QString& name) {
    auto* action = new QAction(text, &menu_);
    action->setObjectName(name);
    // Inserting before the exit item makes the order of the calls below the order in the menu,
    // with exit last.
    menu_.insertAction(exit_item_, action);
    built_.append(action);
    return action;
  };
  const auto separator = [this] {
    QAction* line = menu_.insertSeparator(exit_item_);
    built_.append(line);
  };

  CoreService* core = core_.data();
  if (core) {
    const bool on = core->system_proxy_on();
    QAction* power = add(lookup(on ? QStringLiteral("断开") : QStringLiteral("连接")), QStringLiteral("connect"));
    power->setCheckable(true);
    power->setChecked(on);
    connect(power, &QAction::triggered, this, [this] { switch_proxy(core_, this); });
    const TunSwitch& tun = core->tun_switch();
    const auto tun_state = tun.state();
    QAction* tun_item = add(lookup(tun_state == TunSwitch::State::starting   ? QStringLiteral("正在开启 TUN 模式…")
                                   : tun_state == TunSwitch::State::stopping ? QStringLiteral("正在关闭 TUN 模式…")
                                                                             : QStringLiteral("TUN 模式")),
                            QStringLiteral("tun_mode"));
    tun_item->setCheckable(true);
    // Ticked already while TUN is starting, so the mark shows where the switch is heading: with
    // on() false and the state starting, the item is checked.
    tun_item->setChecked(tun.on() || tun_state == TunSwitch::State::starting);
    tun_item->setEnabled(!tun.busy());
    // Qt toggles a checkable action before it emits triggered, so the argument is the state the
    // user asked for.
    connect(tun_item, &QAction::triggered, this, [this](bool on) {
      if (core_) core_->tun_switch().set_on(on);
    });
    separator();

    // The group makes the mode items exclusive. It is listed in built_ like the items, or one
    // group would pile up per rebuild.
    auto* modes = new QActionGroup(&menu_);
    built_.append(modes);
    const QString current_mode = mode_of(*core);
    for (const auto& item : mode_items) {
      const QString mode = QString::fromLatin1(item.mode);
      QAction* action = add(lookup(QString::fromUtf8(item.label)), QStringLiteral("mode_") + mode);
      action->setCheckable(true);
      action->setChecked(mode == current_mode);
      modes->addAction(action);
      connect(action, &QAction::triggered, this, [this, mode] { switch_mode(core_, *this, mode); });
    }
    separator();

    for (const QString& group : core->selector_groups()) add_group_menu(group);
    QAction* test = add(lookup(QStringLiteral("测速")), QStringLiteral("test_delay"));
    test->setEnabled(!core->current_group().isEmpty());
    connect(test, &QAction::triggered, this, [this] { test_current_group(core_); });
    separator();
  }

  // Without a core the menu starts here: this item, a separator and exit.
  QAction* show = add(lookup(QStringLiteral("显示窗口")), QStringLiteral("show_window"));
  connect(show, &QAction::triggered, this, [this] {
    if (actions_.show_window) actions_.show_window();
  });
  if (core) {
    QAction* settings = add(lookup(QStringLiteral("设置")), QStringLiteral("settings"));
    connect(settings, &QAction::triggered, this, [this] {
      if (actions_.open_settings) actions_.open_settings();
    });
    QAction* copy = add(lookup(QStringLiteral("复制终端代理命令")), QStringLiteral("copy_proxy_command"));
    // Port 0 stands for no known port and disables the item. The handler captures the value by
    // copy, and general_changed leads to a rebuild that captures the new one.
    const qint64 port = core->general() ? core->general()->mixed_port.value_or(0) : 0;
    copy->setEnabled(port != 0);
    connect(copy, &QAction::triggered, this, [port] { QGuiApplication::clipboard()->setText(proxy_command(port)); });
  }
  separator();
  update_icon();
}

// Expects a live core: rebuild() calls it inside its own check, and the pointer is not tested
// again here.
void TrayMenu::add_group_menu(const QString& group) {
  CoreService* core = core_.data();
  const QJsonObject entry = core->proxies().entry(group);
  const QString now = entry.value(QLatin1String("now")).toString();
  const QStringList nodes = entry.value(QLatin1String("all")).toVariant().toStringList();

  auto* submenu = new QMenu(menu_text(group), &menu_);
  submenu->setObjectName(QStringLiteral("group:") + group);
  built_.append(submenu);
  auto* choices = new QActionGroup(submenu);
  // Long groups are cut at max_nodes. One node more than that drops the last from the list and
  // adds the entry that opens the full selection.
  for (qsizetype i = 0; i < nodes.size() && i < max_nodes; ++i) {
    const QString node = nodes[i];
    const QString delay = latency_label(core->delays(), node);
    // QMenu shows the text after a tab in the shortcut column, which lines the delays up on the
    // right. Without a delay the tab is left out. The object name below keeps the node name
    // unescaped: "A&B" is written "A&&B" only in the visible text.
    QAction* action = submenu->addAction(menu_text(node) + (delay.isEmpty() ? QString() : QStringLiteral("\t") + delay));
    action->setObjectName(QStringLiteral("node:") + node);
    action->setCheckable(true);
    action->setChecked(node == now);
    choices->addAction(action);
    connect(action, &QAction::triggered, this, [this, group, node] { choose_node(core_, *this, group, node); });
  }
  if (nodes.size() > max_nodes) {
    submenu->addSeparator();
    QAction* more = submenu->addAction(lookup(QStringLiteral("更多…")));
    more->setObjectName(QStringLiteral("more"));
    connect(more, &QAction::triggered, this, [this] {
      if (actions_.open_node_selection) actions_.open_node_selection();
    });
  }
  // The parent menu holds the submenu through this action, so rebuild() has to find it in built_
  // to take it out.
  QAction* item = submenu->menuAction();
  menu_.insertAction(exit_item_, item);
  built_.append(item);
}

QString TrayMenu::proxy_command(qint64 port) {
  const QString http = QStringLiteral("http://127.0.0.1:%1").arg(port);
  // The first arg() fills both places marked %1 with the HTTP address, the second puts the bare
  // port into the SOCKS address. With port 7890 the three variables end in 7890.
  return QStringLiteral("export https_proxy=%1 http_proxy=%1 all_proxy=socks5://127.0.0.1:%2").arg(http).arg(port);
}

QIcon TrayMenu::state_icon(bool connected) {
  const QPixmap source(QStringLiteral(":/assets/images/app_tray.png"));
  if (connected) return QIcon(source);
  // Grey, half transparent: read at a glance in a row of tray icons.
  QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int grey = qGray(line[x]);
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) / 2);
    }
  }
  return QIcon(QPixmap::fromImage(image));
}

QString TrayMenu::tool_tip() const {
  QString tip = QStringLiteral("Tavro Pro");
  const CoreService* core = core_.data();
  if (!core) return tip;
  const QString node = core->selected_node().isEmpty() ? lookup(QStringLiteral("未选择节点")) : core->selected_node();
  // The two-argument form of arg() replaces both markers in one pass, so a node name that contains
  // "%2" is left as it is.
  tip += QStringLiteral("\n%1 · %2").arg(node, mode_label(mode_of(*core)));
  tip += QStringLiteral("\n↑ %1  ↓ %2").arg(rate_text(core->upload_rate()), rate_text(core->download_rate()));
  return tip;
}

void TrayMenu::update_icon() {
  if (!icon_) return;
  const bool connected = core_ && core_->system_proxy_on();
  // The last state is kept as a property on the icon, so the frequent rate updates do not convert
  // the image again; the tool tip is renewed on each call because it carries the rates.
  if (icon_->property("connected") != QVariant(connected)) {
    icon_->setIcon(state_icon(connected));
    icon_->setProperty("connected", connected);
  }
  icon_->setToolTip(tool_tip());
}

}  // namespace tavro
