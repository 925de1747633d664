#include "core/connections_window.hpp"

#include "base/text_lookup.hpp"
#include "core/controller_client.hpp"
#include "core/core_log.hpp"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tavro {

namespace {

// Lines kept for the view: enough to look back a while, bounded in memory.
constexpr int max_lines = 5000;

enum Column { host_column, rule_column, chain_column, upload_column, download_column, duration_column, column_count };

QTableWidgetItem* cell(const QString& text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  item->setTextAlignment(alignment);
  item->setToolTip(text);
  return item;
}

}  // namespace

ConnectionsWindow::ConnectionsWindow(Sources sources, QWidget* parent)
    : QWidget(parent, Qt::Window),
      sources_(std::move(sources)),
      refresh_(*sources_.clock, [this] { tick(); }),
      followers_{LogFollower(sources_.core_log), LogFollower(sources_.app_log)} {
  setObjectName(QStringLiteral("connections_window"));
  setWindowTitle(lookup(QStringLiteral("连接与日志")));
  resize(860, 520);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("connections_tabs"));
  tabs_->addTab(build_connections_page(), lookup(QStringLiteral("Connections")));
  tabs_->addTab(build_logs_page(), lookup(QStringLiteral("Log")));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(tabs_);
}

ConnectionsWindow::~ConnectionsWindow() = default;

QWidget* ConnectionsWindow::build_connections_page() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);

  table_ = new QTableWidget(0, column_count, page);
  table_->setObjectName(QStringLiteral("connections_table"));
  table_->setHorizontalHeaderLabels({lookup(QStringLiteral("主机")), lookup(QStringLiteral("规则")),
                                     lookup(QStringLiteral("链路")), lookup(QStringLiteral("Upload")),
                                     lookup(QStringLiteral("Download")), lookup(QStringLiteral("时长"))});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(host_column, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(rule_column, QHeaderView::Interactive);
  table_->setColumnWidth(rule_column, 170);
  table_->setColumnWidth(chain_column, 130);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &ConnectionsWindow::update_close_button);
  column->addWidget(table_, 1);

  auto* row = new QHBoxLayout;
  status_ = new QLabel(page);
  status_->setObjectName(QStringLiteral("connections_status"));
  row->addWidget(status_, 1);
  close_one_ = new QPushButton(lookup(QStringLiteral("Close")), page);
  close_one_->setObjectName(QStringLiteral("close_connection"));
  close_one_->setEnabled(false);
  close_all_ = new QPushButton(lookup(QStringLiteral("Close all connections")), page);
  close_all_->setObjectName(QStringLiteral("close_all_connections"));
  close_all_->setEnabled(false);
  row->addWidget(close_one_);
  row->addWidget(close_all_);
  column->addLayout(row);
  connect(close_one_, &QPushButton::clicked, this, [this] { close_selected(); });
  connect(close_all_, &QPushButton::clicked, this, [this] { close_all(); });
  return page;
}

QWidget* ConnectionsWindow::build_logs_page() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  auto* row = new QHBoxLayout;

  source_filter_ = new QComboBox(page);
  source_filter_->setObjectName(QStringLiteral("log_source"));
  source_filter_->addItem(lookup(QStringLiteral("全部日志")));
  source_filter_->addItem(lookup(QStringLiteral("引擎日志")));
  source_filter_->addItem(lookup(QStringLiteral("应用日志")));
  level_filter_ = new QComboBox(page);
  level_filter_->setObjectName(QStringLiteral("log_level"));
  level_filter_->setToolTip(lookup(QStringLiteral("log_level")));
  for (const char* level : {"调试", "信息", "警告", "错误"}) level_filter_->addItem(lookup(QString::fromUtf8(level)));
  level_filter_->setCurrentIndex(int(Level::info));
  search_ = new QLineEdit(page);
  search_->setObjectName(QStringLiteral("log_search"));
  search_->setPlaceholderText(lookup(QStringLiteral("搜索")));
  search_->setClearButtonEnabled(true);
  row->addWidget(source_filter_);
  row->addWidget(level_filter_);
  row->addWidget(search_, 1);
  column->addLayout(row);

  log_view_ = new QPlainTextEdit(page);
  log_view_->setObjectName(QStringLiteral("log_view"));
  log_view_->setReadOnly(true);
  log_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_view_->setMaximumBlockCount(max_lines);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  log_view_->setFont(mono);
  column->addWidget(log_view_, 1);

  connect(source_filter_, &QComboBox::currentIndexChanged, this, &ConnectionsWindow::refilter_logs);
  connect(level_filter_, &QComboBox::currentIndexChanged, this, &ConnectionsWindow::refilter_logs);
  connect(search_, &QLineEdit::textChanged, this, &ConnectionsWindow::refilter_logs);
  return page;
}

void ConnectionsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tick();
  refresh_.start(std::chrono::seconds(1));
}

void ConnectionsWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refresh_.stop();
}

void ConnectionsWindow::tick() {
  read_logs();
  if (!asking_) refresh_connections();
}

QCoro::Task<> ConnectionsWindow::refresh_connections() {
  if (sources_.controller == nullptr) {
    show_connections({});
    co_return;
  }
  asking_ = true;
  QPointer<ConnectionsWindow> self(this);
  const ControllerClient::Response response = co_await sources_.controller->get_connections();
  if (!self) co_return;
  asking_ = false;
  if (!response.ok) {
    status_->setText(lookup(QStringLiteral("无法读取连接")));
    qCWarning(lc_core) << "connections not read:" << response.error;
    co_return;
  }
  const auto entries = parse_connections(response.body);
  if (!entries) {
    status_->setText(lookup(QStringLiteral("无法读取连接")));
    qCWarning(lc_core) << "the controller's connection list is not JSON";
    co_return;
  }
  show_connections(*entries);
}

void ConnectionsWindow::show_connections(const QList<ConnectionEntry>& entries) {
  // Rebuilt each second; the selected connection stays selected while it is open.
  QString selected_id;
  if (const auto rows = table_->selectionModel()->selectedRows(); !rows.isEmpty()) {
    selected_id = table_->item(rows.first().row(), host_column)->data(Qt::UserRole).toString();
  }
  const QDateTime now = sources_.clock->now();
  const QSignalBlocker quiet(table_);
  table_->clearSelection();
  table_->setRowCount(int(entries.size()));
  int selected_row = -1;
  for (int i = 0; i < entries.size(); ++i) {
    const ConnectionEntry& entry = entries[i];
    auto* host = cell(entry.host);
    host->setData(Qt::UserRole, entry.id);
    table_->setItem(i, host_column, host);
    table_->setItem(i, rule_column, cell(entry.rule));
    table_->setItem(i, chain_column, cell(entry.chain));
    table_->setItem(i, upload_column, cell(byte_text(entry.upload), Qt::AlignRight | Qt::AlignVCenter));
    table_->setItem(i, download_column, cell(byte_text(entry.download), Qt::AlignRight | Qt::AlignVCenter));
    table_->setItem(i, duration_column, cell(duration_text(entry.start, now), Qt::AlignRight | Qt::AlignVCenter));
    if (entry.id == selected_id) selected_row = i;
  }
  if (selected_row >= 0) table_->selectRow(selected_row);
  status_->setText(entries.isEmpty() ? lookup(QStringLiteral("No Connections")) : QString());
  close_all_->setEnabled(!entries.isEmpty() && sources_.controller != nullptr);
  update_close_button();
}

void ConnectionsWindow::update_close_button() {
  close_one_->setEnabled(sources_.controller != nullptr && !table_->selectionModel()->selectedRows().isEmpty());
}

QCoro::Task<> ConnectionsWindow::close_selected() {
  const auto rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty() || sources_.controller == nullptr) co_return;
  const QString id = table_->item(rows.first().row(), host_column)->data(Qt::UserRole).toString();
  QPointer<ConnectionsWindow> self(this);
  const auto response = co_await sources_.controller->close_connection(id);
  if (!self) co_return;
  // 404: it ended on its own meanwhile, which is what was asked.
  if (!response.ok && response.status != 404) qCWarning(lc_core) << "connection not closed:" << response.error;
  if (!asking_) refresh_connections();
}

QCoro::Task<> ConnectionsWindow::close_all() {
  if (sources_.controller == nullptr) co_return;
  QPointer<ConnectionsWindow> self(this);
  const auto response = co_await sources_.controller->close_all_connections();
  if (!self) co_return;
  if (!response.ok) qCWarning(lc_core) << "connections not closed:" << response.error;
  if (!asking_) refresh_connections();
}

ConnectionsWindow::Level ConnectionsWindow::level_of(const QString& line) {
  const QString word = line.section(u' ', 1, 1, QString::SectionSkipEmpty);
  if (word == u"debug") return Level::debug;
  if (word == u"warning") return Level::warning;
  if (word == u"error" || word == u"fatal") return Level::error;
  return Level::info;
}

bool ConnectionsWindow::passes(const LogLine& line) const {
  const int source = source_filter_->currentIndex();
  if (source > 0 && int(line.source) != source - 1) return false;
  if (int(line.level) < level_filter_->currentIndex()) return false;
  const QString needle = search_->text().trimmed();
  return needle.isEmpty() || line.text.contains(needle, Qt::CaseInsensitive);
}

void ConnectionsWindow::read_logs() {
  QList<const LogLine*> fresh;
  const qsizetype first_new = lines_.size();
  for (int i = 0; i < int(followers_.size()); ++i) {
    for (const QString& text : followers_[i].read_new_lines()) {
      lines_.append(LogLine{Source(i), level_of(text), text});
    }
  }
  for (qsizetype i = first_new; i < lines_.size(); ++i) {
    if (passes(lines_[i])) fresh << &lines_[i];
  }
  append_shown(fresh);
  if (lines_.size() > max_lines) lines_.remove(0, lines_.size() - max_lines);
}

void ConnectionsWindow::append_shown(const QList<const LogLine*>& lines) {
  if (lines.isEmpty()) return;
  QScrollBar* bar = log_view_->verticalScrollBar();
  // Follows new lines while the user is at the end; a user reading back stays put.
  const bool at_end = bar->value() >= bar->maximum() - 2;
  const int kept = bar->value();
  for (const LogLine* line : lines) {
    log_view_->appendPlainText((line->source == Source::core ? QStringLiteral("core | ") : QStringLiteral("app  | ")) +
                               line->text);
  }
  bar->setValue(at_end ? bar->maximum() : kept);
}

void ConnectionsWindow::refilter_logs() {
  log_view_->clear();
  QList<const LogLine*> shown;
  for (const LogLine& line : lines_) {
    if (passes(line)) shown << &line;
  }
  append_shown(shown);
}

}  // namespace tavro
