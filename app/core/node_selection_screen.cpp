#include "core/node_selection_screen.hpp"

#include "base/text_lookup.hpp"
#include "base/translation_table.hpp"
#include "core/core_log.hpp"
#include "core/core_service.hpp"
#include "core/node_chip.hpp"
#include "widgets/flow_layout.hpp"
#include "widgets/material_icon.hpp"
#include "widgets/toast.hpp"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTask>

namespace tavro {
namespace {

const QString background_image = QStringLiteral(":/assets/images/network.png");

QToolButton* icon_button(char32_t glyph, const QString& fallback, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  const QIcon icon = material_icon(glyph, parent->palette().color(QPalette::WindowText), 22);
  if (icon.isNull()) {
    button->setText(fallback);
  } else {
    button->setIcon(icon);
  }
  button->setToolTip(tip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

NodeSelectionScreen::NodeSelectionScreen(CoreService* core, QWidget* parent) : QWidget(parent), core_(core) {
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  auto* back = new QToolButton(this);
  back->setObjectName(QStringLiteral("back"));
  back->setText(QStringLiteral("←"));
  back->setAutoRaise(true);
  connect(back, &QToolButton::clicked, this, &NodeSelectionScreen::back_requested);
  bar->addWidget(back);
  auto* title = new QLabel(lookup(QStringLiteral("节点选择")), this);
  QFont title_font = title->font();
  title_font.setPixelSize(18);
  title_font.setBold(true);
  title->setFont(title_font);
  bar->addWidget(title, 1);
  layout->addLayout(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  groups_layout_ = new QVBoxLayout(content);
  groups_layout_->setAlignment(Qt::AlignTop);
  scroll->setWidget(content);
  // No fills of their own (setWidget turns one on), so the picture behind the list shows through.
  content->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  layout->addWidget(scroll, 1);

  if (core_) {
    connect(core_, &CoreService::proxies_changed, this, [this] {
      folded_.clear();
      rebuild_groups();
    });
    connect(core_, &CoreService::general_changed, this, [this] {
      folded_.clear();
      rebuild_groups();
    });
    connect(core_, &CoreService::delays_changed, this, &NodeSelectionScreen::rebuild_chips);
  }
  rebuild_groups();
}

void NodeSelectionScreen::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!QFile::exists(background_image)) return;
  QPainter painter(this);
  painter.setOpacity(0.4);
  const QPixmap picture(background_image);
  painter.drawPixmap(width() - picture.width(), height() - picture.height(), picture);
}

void NodeSelectionScreen::rebuild_groups() {
  bodies_.clear();
  while (QLayoutItem* item = groups_layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  if (!core_ || core_->proxies().document().isEmpty()) {
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("empty_state"));
    auto* v = new QVBoxLayout(empty);
    auto* title = new QLabel(lookup(QStringLiteral("No Proxies")), empty);
    title->setObjectName(QStringLiteral("empty_title"));
    QFont f = title->font();
    f.setPixelSize(20);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    auto* hint = new QLabel(lookup(QStringLiteral("Select a profile to show proxies.")), empty);
    hint->setAlignment(Qt::AlignCenter);
    v->addWidget(hint);
    groups_layout_->addWidget(empty);
    return;
  }
  const QStringList groups = core_->selector_groups();
  for (const QString& group : groups) groups_layout_->addWidget(group_card(group));
  if (QWidget* card = left_out_card()) groups_layout_->addWidget(card);
}

QWidget* NodeSelectionScreen::left_out_card() {
  const ProxyGroups& proxies = core_->proxies();
  QList<QJsonObject> left_out;
  QStringList names;
  for (const QString& name : proxies.names()) {
    const QJsonObject e = proxies.entry(name);
    if (e.value(QLatin1String("type")).toString() != QLatin1String("Unsupported")) continue;
    left_out << e;
    names << name;
  }
  if (left_out.isEmpty()) return nullptr;
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("left_out_card"));
  card->setStyleSheet(QStringLiteral("#left_out_card { border-radius: 12px; border: 1px solid palette(mid); }"));
  auto* v = new QVBoxLayout(card);
  auto* heading = new QLabel(lookup(QStringLiteral("暂不支持的节点")), card);
  heading->setObjectName(QStringLiteral("left_out_heading"));
  QFont heading_font = heading->font();
  heading_font.setPixelSize(20);
  heading_font.setBold(true);
  heading->setFont(heading_font);
  heading->setEnabled(false);
  v->addWidget(heading);
  auto* body = new QWidget(card);
  body->setObjectName(QStringLiteral("left_out_body"));
  auto* flow = new FlowLayout(body);
  for (qsizetype i = 0; i < left_out.size(); ++i) {
    flow->addWidget(NodeChip::left_out(names[i], left_out[i].value(QLatin1String("unsupported-type")).toString(),
                                       left_out[i].value(QLatin1String("reason")).toString(), body));
  }
  v->addWidget(body);
  return card;
}

QWidget* NodeSelectionScreen::group_card(const QString& group) {
  const QJsonObject data = core_->proxies().entry(group);
  qCDebug(lc_core).noquote() << "proxy name: " + group + ", selector: " +
                                    QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("group_card"));
  card->setStyleSheet(QStringLiteral("#group_card { border-radius: 12px; border: 1px solid palette(mid); }"));
  auto* v = new QVBoxLayout(card);
  auto* header = new QWidget(card);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  auto* name = new QLabel(data.value(QLatin1String("name")).toString(), header);
  QFont name_font = name->font();
  name_font.setPixelSize(20);
  name_font.setBold(true);
  name->setFont(name_font);
  texts->addWidget(name);
  auto* now = new QLabel(data.value(QLatin1String("now")).toString(), header);
  now->setObjectName(QStringLiteral("group_now"));
  texts->addWidget(now);
  h->addLayout(texts, 1);
  QStringList nodes;
  for (const QJsonValue& v : data.value(QLatin1String("all")).toArray()) nodes << v.toString();
  auto* latency = icon_button(0xF01B5, QStringLiteral("⏱"), lookup(QStringLiteral("延迟测试")), header);
  connect(latency, &QToolButton::clicked, this, [this, nodes] { test_latency(nodes); });
  h->addWidget(latency);
  auto* update = icon_button(0xF00E9, QStringLiteral("⟳"), lookup(QStringLiteral("更新节点信息")), header);
  connect(update, &QToolButton::clicked, this, &NodeSelectionScreen::update_nodes);
  h->addWidget(update);
  v->addWidget(header);

  auto* body = new QWidget(card);
  body->setObjectName(QStringLiteral("group_body"));
  new FlowLayout(body);
  fill_chips(body, group);
  body->setVisible(!folded_.contains(group));
  v->addWidget(body);
  bodies_.append({group, body});

  // The whole header folds and unfolds the card.
  header->setProperty("group", group);
  header->setCursor(Qt::PointingHandCursor);
  header->installEventFilter(this);
  return card;
}

bool NodeSelectionScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    const QVariant group = watched->property("group");
    if (group.isValid()) toggle(group.toString());
  }
  return QWidget::eventFilter(watched, event);
}

void NodeSelectionScreen::toggle(const QString& group) {
  if (folded_.contains(group)) {
    folded_.remove(group);
  } else {
    folded_.insert(group);
  }
  for (const auto& [name, body] : bodies_) {
    if (name == group && body) animate_fold(body, folded_.contains(group));
  }
}

void NodeSelectionScreen::animate_fold(QWidget* body, bool fold) {
  // A tap while the card still moves turns it from where it stands.
  if (auto* running = body->findChild<QPropertyAnimation*>(QStringLiteral("fold"), Qt::FindDirectChildrenOnly)) {
    running->setObjectName(QString());
    running->stop();
  }
  const int from = body->isVisible() ? body->height() : 0;
  int full = body->sizeHint().height();
  if (QLayout* flow = body->layout(); flow && flow->hasHeightForWidth()) full = flow->heightForWidth(body->width());
  auto* animation = new QPropertyAnimation(body, "maximumHeight", body);
  animation->setObjectName(QStringLiteral("fold"));
  animation->setDuration(static_cast<int>(fold_duration.count()));
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setStartValue(from);
  animation->setEndValue(fold ? 0 : full);
  if (!fold) {
    body->setMaximumHeight(from);
    body->show();
  }
  connect(animation, &QPropertyAnimation::finished, body, [body, fold] {
    if (fold) body->hide();
    body->setMaximumHeight(QWIDGETSIZE_MAX);
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NodeSelectionScreen::fill_chips(QWidget* body, const QString& group) {
  QLayout* flow = body->layout();
  while (QLayoutItem* item = flow->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const QJsonObject data = core_->proxies().entry(group);
  const QString now = data.value(QLatin1String("now")).toString();
  QStringList nodes;
  for (const QJsonValue& v : data.value(QLatin1String("all")).toArray()) nodes << v.toString();
  qCDebug(lc_core).noquote() << "select name: " + group + ", now: " + now + ", all: " + nodes.join(QStringLiteral(", "));
  const QString group_name = data.value(QLatin1String("name")).toString();
  for (const QString& node : nodes) {
    auto* chip = new NodeChip(node, core_->delays().value(node, 0), node == now, body);
    connect(chip, &NodeChip::tapped, this, [this, group_name](const QString& n) { select(group_name, n); });
    flow->addWidget(chip);
  }
}

void NodeSelectionScreen::rebuild_chips() {
  if (!core_) return;
  for (const auto& [group, body] : bodies_) {
    if (body) fill_chips(body, group);
  }
}

namespace {

// The toast after a node change always names the node. A locale without a
// table has no text with a marker for the key, so the English one stands in;
// the failure's key is its Chinese text.
QString node_switch_text(bool ok, const QString& node) {
  if (!ok) return lookup_with_params(QStringLiteral("@name 设置失败"), {{QStringLiteral("name"), node}});
  const QString key = QStringLiteral("switch to name success.");
  QString text = lookup(key);
  if (!text.contains(QStringLiteral("@name"))) {
    text = TranslationTable::standard().find(QStringLiteral("en_US"), key).value_or(key);
  }
  return text.replace(QStringLiteral("@name"), node);
}

}  // namespace

void NodeSelectionScreen::select(const QString& group, const QString& node) {
  if (!core_) return;
  const bool ok = core_->select_node(group, node);
  show_toast(node_switch_text(ok, node), window());
  // Rebuilt after the click that asked for it has been handled: the button it came from goes.
  QPointer<NodeSelectionScreen> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->core_) return;
    self->rebuild_groups();
    self->core_->update_selected_node();
  });
}

void NodeSelectionScreen::test_latency(const QStringList& nodes) {
  if (!core_) return;
  show_toast(lookup(QStringLiteral("开始延迟测试...")), window());
  [](QPointer<NodeSelectionScreen> self, QPointer<CoreService> core, QStringList nodes) -> QCoro::Task<void> {
    co_await core->test_group_delays(nodes);
    if (self) show_toast(lookup(QStringLiteral("延迟测试完成")), self->window());
  }(this, core_, nodes);
}

void NodeSelectionScreen::update_nodes() {
  if (!core_) return;
  show_toast(lookup(QStringLiteral("开始更新节点...")), window());
  [](QPointer<NodeSelectionScreen> self, QPointer<CoreService> core) -> QCoro::Task<void> {
    const auto loaded = co_await core->load_subscription_profile();
    if (!self) co_return;
    if (!loaded) {
      qCWarning(lc_core).noquote() << "update nodes error" << loaded.error;
      co_return;
    }
    show_toast(lookup(QStringLiteral("节点更新完成")), self->window());
  }(this, core_);
}

}  // namespace tavro
