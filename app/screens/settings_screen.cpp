#include "screens/settings_screen.hpp"

#include "base/log_sink.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "core/controller_client.hpp"
#include "core/core_service.hpp"
#include "core/tun_switch.hpp"
#include "shell/launch_at_login_service.hpp"
#include "base/preference_keys.hpp"
#include "shell/root_view.hpp"
#include "shell/theme_controller.hpp"
#include "widgets/toast.hpp"
#include "widgets/toggle_switch.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTcpServer>
#include <QUrl>
#include <QVBoxLayout>

namespace tavro {
namespace {

const QStringList log_levels{QStringLiteral("debug"), QStringLiteral("info"), QStringLiteral("warning"),
                             QStringLiteral("error"), QStringLiteral("silent")};

QLabel* section(const QString& title, QWidget* parent) {
  auto* label = new QLabel(lookup(title), parent);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.15);
  label->setFont(font);
  label->setContentsMargins(0, 12, 0, 2);
  return label;
}

QSpinBox* port_box(const QString& name, qint64 value, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(name);
  box->setRange(1, 65535);
  box->setValue(static_cast<int>(value));
  return box;
}

}  // namespace

SettingsScreen::SettingsScreen(Environment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
  setObjectName(QStringLiteral("settings_screen"));
  setWindowFlag(Qt::Window);
  resize(520, 640);
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  build();
}

SettingsScreen* SettingsScreen::open(ServiceRegistry& registry) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* screen = qobject_cast<SettingsScreen*>(window)) {
      screen->show();
      screen->raise();
      screen->activateWindow();
      return screen;
    }
  }
  auto* screen = new SettingsScreen(Environment{PreferencesStore::instance(), registry.find<CoreService>(),
                                                registry.find<ThemeController>(),
                                                registry.find<LaunchAtLoginService>(),
                                                QFileInfo(LogSink::default_file_path()).absolutePath()},
                                    RootView::find());
  screen->setAttribute(Qt::WA_DeleteOnClose);
  screen->show();
  return screen;
}

bool SettingsScreen::port_free(quint16 port) {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, port);
}

void SettingsScreen::build() {
  // Built anew on a change of language, so every text is looked up again. The
  // old form goes in a later turn: its language box is still in its signal.
  if (body_) {
    outer_->removeWidget(body_);
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  setWindowTitle(lookup(QStringLiteral("设置")));
  PreferencesStore& prefs = environment_.preferences;
  CoreService* core = environment_.core.data();

  auto* scroll = new QScrollArea(this);
  body_ = scroll;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  auto* form = new QFormLayout(content);
  form->setContentsMargins(24, 12, 24, 24);
  form->setLabelAlignment(Qt::AlignLeft);
  const auto row = [form, content](const QString& label, QWidget* field) {
    form->addRow(new QLabel(lookup(label), content), field);
  };

  form->addRow(section(QStringLiteral("常规"), content));
  auto* language = new QComboBox(content);
  language->setObjectName(QStringLiteral("language"));
  language->addItem(lookup(QStringLiteral("简体中文")), QStringLiteral("zh_CN"));
  language->addItem(lookup(QStringLiteral("English")), QStringLiteral("en_US"));
  language->setCurrentIndex(locale_key(current_locale()).startsWith(QLatin1String("en")) ? 1 : 0);
  row(QStringLiteral("语言"), language);
  connect(language, &QComboBox::activated, this, [this, language](int index) {
    choose_language(language->itemData(index).toString());
  });

  auto* theme = new QComboBox(content);
  theme->setObjectName(QStringLiteral("theme"));
  theme->addItem(lookup(QStringLiteral("浅色")), static_cast<int>(ThemeChoice::light));
  theme->addItem(lookup(QStringLiteral("深色")), static_cast<int>(ThemeChoice::dark));
  theme->addItem(lookup(QStringLiteral("跟随系统")), static_cast<int>(ThemeChoice::desktop));
  theme->setEnabled(environment_.theme != nullptr);
  if (environment_.theme) theme->setCurrentIndex(theme->findData(static_cast<int>(environment_.theme->choice())));
  row(QStringLiteral("主题"), theme);
  connect(theme, &QComboBox::activated, this, [this, theme](int index) {
    if (environment_.theme) environment_.theme->choose(static_cast<ThemeChoice>(theme->itemData(index).toInt()));
  });

  auto* login = new QCheckBox(lookup(QStringLiteral("登录桌面时启动并隐藏到托盘")), content);
  login->setObjectName(QStringLiteral("start_at_login"));
  login->setEnabled(environment_.launch_at_login != nullptr);
  login->setChecked(environment_.launch_at_login && environment_.launch_at_login->enabled());
  row(QStringLiteral("开机启动"), login);
  connect(login, &QCheckBox::clicked, this, [this, login](bool on) {
    if (!environment_.launch_at_login) return;
    if (!environment_.launch_at_login->set_enabled(on)) show_toast(lookup(QStringLiteral("无法更改开机启动")), this);
    login->setChecked(environment_.launch_at_login->enabled());
  });

  auto* reconnect = new QCheckBox(lookup(QStringLiteral("退出时已连接则启动后自动连接")), content);
  reconnect->setObjectName(QStringLiteral("reconnect_at_start"));
  reconnect->setChecked(prefs.get_bool(preference_keys::reconnect_at_start(), true));
  row(QStringLiteral("自动连接"), reconnect);
  connect(reconnect, &QCheckBox::clicked, this, [&prefs](bool on) { prefs.set(preference_keys::reconnect_at_start(), on); });

  auto* tun_row = new QWidget(content);
  auto* tun_layout = new QHBoxLayout(tun_row);
  tun_layout->setContentsMargins(0, 0, 0, 0);
  auto* tun = new ToggleSwitch(tun_row);
  tun->setObjectName(QStringLiteral("tun_mode"));
  auto* tun_status = new QLabel(tun_row);
  tun_status->setObjectName(QStringLiteral("tun_mode_status"));
  tun_layout->addWidget(tun);
  tun_layout->addWidget(tun_status, 1);
  row(QStringLiteral("TUN 模式"), tun_row);
  const auto show_tun = [tun, tun_status, core] {
    const auto state = core ? core->tun_switch().state() : TunSwitch::State::off;
    tun->setChecked(state == TunSwitch::State::on || state == TunSwitch::State::starting);
    tun->setEnabled(core && !core->tun_switch().busy());
    tun_status->setText(lookup(state == TunSwitch::State::starting   ? QStringLiteral("正在开启…")
                               : state == TunSwitch::State::stopping ? QStringLiteral("正在关闭…")
                                                                     : QStringLiteral("接管所有程序的流量")));
  };
  show_tun();
  if (core) {
    connect(&core->tun_switch(), &TunSwitch::state_changed, tun, show_tun);
    connect(tun, &ToggleSwitch::clicked, tun, [core = environment_.core](bool on) {
      if (core) core->tun_switch().set_on(on);
    });
  }

  form->addRow(section(QStringLiteral("端口"), content));
  const auto current = [&](const QString& pref, auto member, qint64 fallback) -> qint64 {
    if (core && core->general() && (*core->general().*member).value_or(0) != 0) return *(*core->general().*member);
    return prefs.get_int(pref, fallback);
  };
  mixed_port_ = port_box(QStringLiteral("mixed_port"), current(preference_keys::mixed_port(), &GeneralConfig::mixed_port, preference_defaults::mixed_port), content);
  http_port_ = port_box(QStringLiteral("http_port"), current(preference_keys::http_port(), &GeneralConfig::port, preference_defaults::http_port), content);
  socks_port_ = port_box(QStringLiteral("socks_port"), current(preference_keys::socks_port(), &GeneralConfig::socks_port, preference_defaults::socks_port), content);
  row(QStringLiteral("混合端口"), mixed_port_);
  row(QStringLiteral("HTTP 端口"), http_port_);
  row(QStringLiteral("SOCKS 端口"), socks_port_);
  auto* apply = new QPushButton(lookup(QStringLiteral("应用端口")), content);
  apply->setObjectName(QStringLiteral("apply_ports"));
  ports_notice_ = new QLabel(content);
  ports_notice_->setObjectName(QStringLiteral("ports_notice"));
  ports_notice_->setWordWrap(true);
  form->addRow(apply, ports_notice_);
  connect(apply, &QPushButton::clicked, this, [this] { apply_ports(); });

  auto* lan = new QCheckBox(lookup(QStringLiteral("允许局域网内的设备通过本机代理")), content);
  lan->setObjectName(QStringLiteral("allow_lan"));
  lan->setChecked(prefs.get_bool(allow_lan_key(), false));
  row(QStringLiteral("局域网共享"), lan);
  connect(lan, &QCheckBox::clicked, this, [this, &prefs](bool on) {
    prefs.set(allow_lan_key(), on);
    if (environment_.core) environment_.core->change_setting(QStringLiteral("allow-lan"), on);
  });

  form->addRow(section(QStringLiteral("订阅"), content));
  auto* interval = new QComboBox(content);
  interval->setObjectName(QStringLiteral("update_interval"));
  interval->addItem(lookup(QStringLiteral("关闭")), 0);
  for (const int hours : {6, 12, 24}) {
    interval->addItem(lookup_with_params(QStringLiteral("@hours 小时"), {{QStringLiteral("hours"), QString::number(hours)}}), hours);
  }
  interval->setCurrentIndex(std::max(0, interval->findData(static_cast<int>(prefs.get_int(update_interval_key(), default_update_hours)))));
  row(QStringLiteral("自动更新间隔"), interval);
  connect(interval, &QComboBox::activated, this, [this, interval](int index) {
    choose_update_interval(interval->itemData(index).toInt());
  });
  const QDateTime updated = QDateTime::fromString(prefs.get_text(preference_keys::subscription_updated_at(), QString()), Qt::ISODate);
  auto* last = new QLabel(updated.isValid() ? QLocale().toString(updated.toLocalTime(), QLocale::ShortFormat)
                                            : lookup(QStringLiteral("从未更新")),
                          content);
  last->setObjectName(QStringLiteral("last_update"));
  row(QStringLiteral("上次更新"), last);

  form->addRow(section(QStringLiteral("测速设置"), content));
  auto* url = new QLineEdit(prefs.get_text(preference_keys::latency_test_url(), preference_defaults::latency_test_url()), content);
  url->setObjectName(QStringLiteral("latency_url"));
  row(QStringLiteral("测试地址"), url);
  auto* timeout = new QSpinBox(content);
  timeout->setObjectName(QStringLiteral("latency_timeout"));
  timeout->setRange(500, 30000);
  timeout->setSingleStep(500);
  timeout->setSuffix(QStringLiteral(" ms"));
  timeout->setValue(static_cast<int>(prefs.get_int(preference_keys::latency_timeout_ms(), preference_defaults::latency_timeout_ms)));
  row(QStringLiteral("超时时间"), timeout);
  const auto store_latency = [this, url, timeout, &prefs] {
    const QUrl address(url->text().trimmed(), QUrl::StrictMode);
    if (!address.isValid() || (address.scheme() != u"http" && address.scheme() != u"https") || address.host().isEmpty()) {
      show_toast(lookup(QStringLiteral("测试地址须为 http 或 https 地址")), this);
      return;
    }
    if (environment_.core) {
      environment_.core->set_latency_test(address.toString(), std::chrono::milliseconds(timeout->value()));
    } else {
      prefs.set(preference_keys::latency_test_url(), address.toString());
      prefs.set(preference_keys::latency_timeout_ms(), QString::number(timeout->value()));
    }
  };
  connect(url, &QLineEdit::editingFinished, this, store_latency);
  connect(timeout, &QSpinBox::editingFinished, this, store_latency);

  form->addRow(section(QStringLiteral("高级"), content));
  auto* level = new QComboBox(content);
  level->setObjectName(QStringLiteral("log_level"));
  level->addItems(log_levels);
  const QString stored_level = core && core->general() && core->general()->log_level ? *core->general()->log_level
                                                                                     : prefs.get_text(log_level_key(), QStringLiteral("info"));
  level->setCurrentIndex(std::max<qsizetype>(0, log_levels.indexOf(stored_level)));
  row(QStringLiteral("日志级别"), level);
  connect(level, &QComboBox::activated, this, [this, &prefs](int index) {
    prefs.set(log_level_key(), log_levels.value(index));
    if (environment_.core) environment_.core->change_setting(QStringLiteral("log-level"), log_levels.value(index));
  });

  auto* open_logs = new QPushButton(lookup(QStringLiteral("打开日志文件夹")), content);
  open_logs->setObjectName(QStringLiteral("open_log_folder"));
  open_logs->setEnabled(!environment_.log_folder.isEmpty());
  form->addRow(open_logs);
  connect(open_logs, &QPushButton::clicked, this,
          [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(environment_.log_folder)); });

  auto* copy = new QPushButton(lookup(QStringLiteral("复制控制器地址和密钥")), content);
  copy->setObjectName(QStringLiteral("copy_controller"));
  copy->setEnabled(core != nullptr && !ControllerClient::instance().base_url().isEmpty());
  form->addRow(copy);
  connect(copy, &QPushButton::clicked, this, [this] {
    // The secret lives in memory only: it goes to the clipboard, never to a file or the log.
    const ControllerClient& controller = ControllerClient::instance();
    QApplication::clipboard()->setText(controller.base_url().toString() + u'\n' + QString::fromLatin1(controller.secret()));
    show_toast(lookup(QStringLiteral("已复制")), this);
  });

  scroll->setWidget(content);
  outer_->addWidget(scroll);
}

void SettingsScreen::choose_language(const QString& lan) {
  environment_.preferences.set(preference_keys::language(), lan);
  const QLocale locale = locale_from_lan(lan);
  QLocale::setDefault(locale);
  set_current_locale(locale);
  build();
}

void SettingsScreen::choose_update_interval(int hours) {
  environment_.preferences.set(update_interval_key(), QString::number(hours));
}

QCoro::Task<void> SettingsScreen::apply_ports() {
  QPointer<SettingsScreen> self(this);
  CoreService* core = environment_.core.data();
  struct Port {
    const char* setting;  // the core's name
    QString preference;
    QSpinBox* box;
    std::optional<qint64> GeneralConfig::*member;
  };
  const Port ports[] = {{"mixed-port", preference_keys::mixed_port(), mixed_port_, &GeneralConfig::mixed_port},
                        {"port", preference_keys::http_port(), http_port_, &GeneralConfig::port},
                        {"socks-port", preference_keys::socks_port(), socks_port_, &GeneralConfig::socks_port}};
  QList<const Port*> changed;
  QSet<int> chosen;
  for (const Port& port : ports) {
    const int value = port.box->value();
    if (chosen.contains(value)) {
      ports_notice_->setText(lookup_with_params(QStringLiteral("端口 @port 重复"), {{QStringLiteral("port"), QString::number(value)}}));
      co_return;
    }
    chosen.insert(value);
    const qint64 in_use = core && core->general() ? (*core->general().*port.member).value_or(0)
                                                  : environment_.preferences.get_int(port.preference, 0);
    if (value == in_use) continue;  // ours already
    if (!port_free(static_cast<quint16>(value))) {
      ports_notice_->setText(lookup_with_params(QStringLiteral("端口 @port 已被占用"), {{QStringLiteral("port"), QString::number(value)}}));
      co_return;
    }
    changed << &port;
  }
  for (const Port* port : changed) {
    const qint64 value = port->box->value();
    if (core) {
      const QString setting = QString::fromLatin1(port->setting);
      const bool ok = co_await core->change_port(setting, value);
      if (!self) co_return;
      if (!ok) {
        ports_notice_->setText(lookup_with_params(QStringLiteral("端口 @port 无法使用"), {{QStringLiteral("port"), QString::number(value)}}));
        co_return;
      }
    } else {
      environment_.preferences.set(port->preference, QString::number(value));
    }
  }
  ports_notice_->setText(lookup(QStringLiteral("端口已更新")));
}

}  // namespace tavro
