#include "screens/subscription_card.hpp"

#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "screens/expiry_text.hpp"
#include "screens/traffic_text.hpp"
#include "shell/tab_controller.hpp"
#include "widgets/material_icon.hpp"
#include "widgets/screen_style.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace tavro {

namespace {

QLabel* add_label(QVBoxLayout* column, QWidget* parent, const QString& text, const char* name,
                  int size, int weight) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  screen_style::set_font(label, size, weight);
  column->addWidget(label);
  return label;
}

}  // namespace

SubscriptionCard::SubscriptionCard(const SubscriptionRecord& subscription, const Scheduler& clock,
                                   QWidget* parent)
    : CardFrame(parent), record_(subscription), now_(clock.now().toLocalTime()) {
  setObjectName(QStringLiteral("subscription_card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(8);
  column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  auto* heading = add_label(column, this, lookup(QStringLiteral("我的订阅")), "heading", 14, 400);

  if (!subscription.plan_id) {
    auto* buy = new QPushButton(material_icon(0xE047, screen_style::primary, 18),
                                lookup(QStringLiteral("购买订阅")), this);
    buy->setObjectName(QStringLiteral("buy"));
    screen_style::make_text_button(buy);
    buy->setStyleSheet(buy->styleSheet().replace(QStringLiteral("font-size: 13px;"),
                                                 QStringLiteral("font-size: 15px;")));
    column->addWidget(buy, 0, Qt::AlignLeft);
    connect(buy, &QPushButton::clicked, this, [] {
      if (auto* tabs = ServiceRegistry::instance().find<TabController>()) {
        tabs->move_to(store_tab);
      }
    });
    return;
  }
  heading->setStyleSheet(QStringLiteral("color: %1;")
                             .arg(screen_style::muted_text(this).name(QColor::HexArgb)));

  // A record without a plan name still shows its traffic and expiry.
  add_label(column, this, subscription.plan_name().value_or(QString()), "plan_name", 20, 700);

  figures_ = new QWidget(this);
  auto* figures = new QVBoxLayout(figures_);
  figures->setContentsMargins(0, 0, 0, 0);
  figures->setSpacing(8);
  column->addWidget(figures_);
  // The subscription's server sends newer figures with each profile than the panel's record holds.
  if (auto* core = ServiceRegistry::instance().find<CoreService>()) {
    connect(core, &CoreService::subscription_usage_changed, this,
            [this, core] { show_figures(with_usage(record_, core->subscription_usage())); });
    show_figures(with_usage(record_, core->subscription_usage()));
  } else {
    show_figures(record_);
  }
}

SubscriptionRecord SubscriptionCard::with_usage(SubscriptionRecord record, const std::optional<SubscriptionUsage>& usage) {
  if (!usage) return record;
  record.u = usage->upload;
  record.d = usage->download;
  record.transfer_enable = usage->total;
  if (usage->expire) record.expired_at = usage->expire;
  return record;
}

void SubscriptionCard::show_figures(const SubscriptionRecord& subscription) {
  auto* column = static_cast<QVBoxLayout*>(figures_->layout());
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QWidget* parent = figures_;
  const ExpiryText expiry = expiry_text(subscription.expired_at, subscription.reset_day, now_);
  auto* expiry_label = add_label(column, parent, expiry.text, "expiry", 13, 200);
  if (expiry.kind == ExpiryText::Kind::expired) {
    screen_style::set_font(expiry_label, 13, 400);
    expiry_label->setStyleSheet(QStringLiteral("color: #E53935;"));
  }

  const qint64 used = subscription.u.value_or(0) + subscription.d.value_or(0);
  const qint64 total = subscription.transfer_enable.value_or(0);
  column->addSpacing(4);
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("usage"));
  bar->setRange(0, 1000);
  bar->setValue(static_cast<int>(std::lround(traffic_ratio(used, total) * 1000)));
  bar->setTextVisible(false);
  bar->setFixedHeight(8);
  bar->setStyleSheet(QStringLiteral(
      "QProgressBar { background: rgba(33, 150, 243, 40); border: none; border-radius: 4px; }"
      "QProgressBar::chunk { background: #2196F3; border-radius: 4px; }"));
  column->addWidget(bar);
  add_label(column, parent, traffic_text(used, total), "traffic", 13, 400);
}

}  // namespace tavro
