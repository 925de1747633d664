#include "core/home_tab.hpp"

#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "core/core_log.hpp"
#include "core/core_service.hpp"
#include "core/node_selection_screen.hpp"
#include "core/status_text.hpp"
#include "core/traffic_sparkline.hpp"
#include "base/preference_keys.hpp"
#include "widgets/material_icon.hpp"
#include "widgets/screen_style.hpp"
#include "widgets/toggle_switch.hpp"
#include "shell/update_check.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavro {
namespace {

// The log line says what the operation did, so it waits for it.
QCoro::Task<void> switch_system_proxy(QPointer<CoreService> core, bool clear) {
  if (clear) {
    const bool cleared = co_await core->clear_system_proxy(true);
    qCDebug(lc_core) << (cleared ? "clear proxy ok" : "clear proxy failed");
    co_return;
  }
  co_await core->set_system_proxy();
  const bool on = core && core->system_proxy_on();
  qCDebug(lc_core) << (on ? "set proxy ok" : "set proxy failed");
}

constexpr char32_t glyph_on = 0xF636;
constexpr char32_t glyph_off = 0xF00B8;
constexpr char32_t glyph_chevron = 0xF63B;

}  // namespace

HomeTab::HomeTab(CoreService* core, QWidget* parent) : QWidget(parent), core_(core) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  pages_ = new QStackedWidget(this);
  outer->addWidget(pages_);

  auto* home = new QWidget(pages_);
  auto* column = new QVBoxLayout(home);
  column->addStretch(1);

  auto* mode_row = new QHBoxLayout;
  mode_row->addStretch(1);
  mode_switch_ = new ToggleSwitch(home);
  mode_switch_->setObjectName(QStringLiteral("mode_switch"));
  mode_row->addWidget(mode_switch_);
  mode_label_ = new QLabel(home);
  mode_row->addWidget(mode_label_);
  mode_row->addStretch(1);
  column->addLayout(mode_row);
  column->addSpacing(35);

  power_ = new QToolButton(home);
  power_->setObjectName(QStringLiteral("power_button"));
  power_->setFixedSize(100, 100);
  power_->setIconSize(QSize(62, 62));
  power_->setStyleSheet(QStringLiteral("QToolButton#power_button { background: #81D4FA; border-radius: 50px; border: none; }") +
                        screen_style::focus_ring(QStringLiteral("QToolButton#power_button"), 50));
  column->addWidget(power_, 0, Qt::AlignHCenter);
  column->addSpacing(35);

  node_row_ = new QToolButton(home);
  node_row_->setObjectName(QStringLiteral("node_row"));
  node_row_->setMinimumSize(100, 50);
  node_row_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  node_row_->setLayoutDirection(Qt::RightToLeft);  // the chevron after the text
  node_row_->setStyleSheet(QStringLiteral("QToolButton#node_row { background: #B3E5FC; color: #0D47A1; border-radius: 12px; padding: 0 16px; }") +
                           screen_style::focus_ring(QStringLiteral("QToolButton#node_row"), 12));
  column->addWidget(node_row_, 0, Qt::AlignHCenter);
  column->addSpacing(16);

  status_line_ = new QLabel(home);
  status_line_->setObjectName(QStringLiteral("status_line"));
  status_line_->setAlignment(Qt::AlignHCenter);
  column->addWidget(status_line_);
  rates_ = new QLabel(home);
  rates_->setObjectName(QStringLiteral("rates"));
  rates_->setAlignment(Qt::AlignHCenter);
  rates_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(rates_);
  sparkline_ = new TrafficSparkline(home);
  column->addWidget(sparkline_, 0, Qt::AlignHCenter);
  column->addStretch(2);
  pages_->addWidget(home);

  connect(mode_switch_, &ToggleSwitch::clicked, this, [this](bool on) {
    if (core_) core_->set_global_mode(on);
    rebuild();
  });
  connect(power_, &QToolButton::clicked, this, [this] {
    if (!core_) return;
    switch_system_proxy(core_, proxy_on_at_build_);
  });
  connect(node_row_, &QToolButton::clicked, this, &HomeTab::open_node_selection);
  if (core_) {
    connect(core_, &CoreService::general_changed, this, &HomeTab::rebuild);
    connect(core_, &CoreService::system_proxy_on_changed, this, &HomeTab::rebuild);
    connect(core_, &CoreService::selected_node_changed, this, &HomeTab::rebuild);
    connect(core_, &CoreService::delays_changed, this, &HomeTab::rebuild);
    connect(core_, &CoreService::upload_rate_changed, this, &HomeTab::show_rates);
    connect(core_, &CoreService::download_rate_changed, this, &HomeTab::show_rates);
    connect(core_, &CoreService::traffic_sampled, sparkline_, &TrafficSparkline::add_sample);
  }
  // A new language from the settings shows at once.
  connect(&PreferencesStore::instance(), &PreferencesStore::value_changed, this, [this](const QString& key) {
    if (key == preference_keys::language()) rebuild();
  });
  rebuild();
  show_rates();
  // Every start of the home tab (each new tab shell) offers a newer client, as
  // the sign-in screen does; a later turn, so the tab is in its window first.
  QTimer::singleShot(0, this, [this] {
    if (auto* check = ServiceRegistry::instance().find<UpdateCheck>()) check->run_update_check(this);
  });
}

void HomeTab::rebuild() {
  const bool global = core_ && core_->general() && core_->general()->mode == QStringLiteral("global");
  mode_switch_->setChecked(global);
  mode_label_->setText(lookup(global ? QStringLiteral("全局模式") : QStringLiteral("规则模式")));
  proxy_on_at_build_ = core_ && core_->system_proxy_on();
  power_->setIcon(material_icon(proxy_on_at_build_ ? glyph_on : glyph_off, Qt::white, 62));
  const QString node = core_ ? core_->selected_node() : QString();
  node_row_->setText(node.isEmpty() ? lookup(QStringLiteral("选择节点")) : node);
  // Dark on the light-blue button in either theme.
  node_row_->setIcon(material_icon(glyph_chevron, QColor(0x0D, 0x47, 0xA1), 20));

  QStringList status;
  if (proxy_on_at_build_) {
    status << lookup(QStringLiteral("已连接"));
    if (!node.isEmpty()) status << node;
    if (const QString latency = latency_label(core_->delays(), node); !latency.isEmpty()) status << latency;
  } else {
    status << lookup(QStringLiteral("未连接"));
  }
  status_line_->setText(status.join(QStringLiteral(" · ")));
}

void HomeTab::show_rates() {
  const double up = core_ ? core_->upload_rate() : 0.0;
  const double down = core_ ? core_->download_rate() : 0.0;
  rates_->setText(QStringLiteral("↑ %1    ↓ %2").arg(rate_text(up), rate_text(down)));
}

void HomeTab::open_node_selection() {
  if (node_selection_) {
    pages_->setCurrentWidget(node_selection_);
    return;
  }
  auto* screen = new NodeSelectionScreen(core_, pages_);
  node_selection_ = screen;
  pages_->addWidget(screen);
  pages_->setCurrentWidget(screen);
  connect(screen, &NodeSelectionScreen::back_requested, this, [this] {
    // Each opening starts with every card unfolded: the screen is built afresh.
    pages_->setCurrentIndex(0);
    if (node_selection_) node_selection_->deleteLater();
  });
}

}  // namespace tavro
