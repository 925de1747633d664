#include "screens/plan_card.hpp"

#include "base/text_lookup.hpp"
#include "screens/plan_content_view.hpp"
#include "screens/price_text.hpp"
#include "widgets/screen_style.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavro {

PlanCard::PlanCard(const PlanRecord& plan, QWidget* parent) : CardFrame(parent, plan.id.has_value()) {
  setObjectName(QStringLiteral("plan_card"));
  setFixedWidth(card_width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);

  if (plan.name) {
    auto* title = new QLabel(*plan.name, this);
    title->setObjectName(QStringLiteral("plan_name"));
    title->setWordWrap(true);
    screen_style::set_font(title, 20, 600);
    column->addWidget(title);
  }

  if (const auto price = price_line(plan.month_price, plan.onetime_price)) {
    auto* box = new CardFrame(this);
    box->setGraphicsEffect(nullptr);
    box->set_tint(QColor(33, 150, 243, 28));
    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(12, 14, 12, 12);
    box_layout->setSpacing(2);
    auto* amount = new QLabel(price->price, box);
    amount->setObjectName(QStringLiteral("price"));
    amount->setAlignment(Qt::AlignCenter);
    screen_style::set_font(amount, 30, 700);
    amount->setStyleSheet(QStringLiteral("color: #1E88E5;"));
    auto* period = new QLabel(lookup(price->period), box);
    period->setObjectName(QStringLiteral("period"));
    period->setAlignment(Qt::AlignCenter);
    period->setStyleSheet(QStringLiteral("font-size: 13px;"));
    box_layout->addWidget(amount);
    box_layout->addWidget(period);
    column->addWidget(box);
  }

  if (plan.content && !plan.content->isEmpty()) {
    auto* content = new PlanContentView(*plan.content, this);
    content->set_text_width(card_width - 2 * 20);
    // A press on the description belongs to the card, like one on the title.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(content);
  }

  column->addStretch(1);
  auto* subscribe = new QPushButton(lookup(QStringLiteral("立即订阅")), this);
  subscribe->setObjectName(QStringLiteral("subscribe"));
  subscribe->setFixedSize(150, 35);
  screen_style::make_primary(subscribe);
  subscribe->setStyleSheet(subscribe->styleSheet().replace(QStringLiteral("min-height: 40px;"),
                                                          QString()));
  subscribe->setEnabled(plan.id.has_value());
  column->addWidget(subscribe, 0, Qt::AlignHCenter);

  if (plan.id) {
    const qint64 id = *plan.id;
    connect(subscribe, &QPushButton::clicked, this, [this, id] { emit open_requested(id); });
    connect(this, &CardFrame::clicked, this, [this, id] { emit open_requested(id); });
  }
}

}  // namespace tavro
