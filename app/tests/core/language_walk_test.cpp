#include "base/text_lookup.hpp"
#include "base/translation_table.hpp"
#include "core/core_service.hpp"
#include "core/home_tab.hpp"
#include "core/node_chip.hpp"
#include "core/node_selection_screen.hpp"
#include "screens/avatar_loader.hpp"
#include "screens/personal_centre_screen.hpp"
#include "screens/sign_in_form.hpp"
#include "screens/sign_in_screen.hpp"
#include "screens/store_screen.hpp"
#include "screens/subscription_card.hpp"
#include "shell/start_up_error_box.hpp"
#include "shell/tab_shell.hpp"
#include "shell/update_check.hpp"
#include "shell/window_control.hpp"
#include "tray/tray_controller.hpp"
#include "widgets/loading_dialog.hpp"
#include "widgets/toast.hpp"

#include "account_world.hpp"
#include "core_fixture.hpp"
#include "screen_test_support.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing_support::AccountWorld;
using testing_support::wait_until;

// Every text a user can read on a screen, with where it was seen.
class TextWalk {
 public:
  struct Seen {
    QString where;
    QString text;
  };

  // The visible widgets under `root` (toasts and notices included) and their actions.
  void collect(const QString& screen, QWidget* root) {
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    int before = seen_.size();
    for (QWidget* widget : widgets) {
      if (!widget->isVisible()) continue;
      const QString where = screen + u'/' + widget->metaObject()->className() + u'#' + widget->objectName();
      if (widget->isWindow()) add(where + QStringLiteral(" title"), widget->windowTitle());
      add(where + QStringLiteral(" tooltip"), widget->toolTip());
      if (auto* label = qobject_cast<QLabel*>(widget)) add(where, plain(label->text()));
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(where, button->text());
      if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        add(where + QStringLiteral(" placeholder"), field->placeholderText());
      }
      if (auto* edit = qobject_cast<QTextEdit*>(widget)) add(where, edit->toPlainText());
      for (QAction* action : widget->actions()) {
        add(where + QStringLiteral(" action"), action->text());
        add(where + QStringLiteral(" action tooltip"), action->toolTip());
      }
    }
    EXPECT_GT(seen_.size(), before) << screen.toStdString() << " shows no text";
  }

  void collect_menu(const QString& screen, QMenu* menu) {
    for (QAction* action : menu->actions()) {
      add(screen + QStringLiteral("/menu"), action->text());
      add(screen + QStringLiteral("/menu tooltip"), action->toolTip());
    }
  }

  void add(const QString& where, const QString& text) {
    if (!text.trimmed().isEmpty()) seen_.append({where, text});
  }
  const QList<Seen>& seen() const { return seen_; }
  bool saw(const QString& text) const {
    return std::any_of(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.text == text; });
  }

 private:
  static QString plain(const QString& text) {
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
  }

  QList<Seen> seen_;
};

struct Walked {
  const char* name;
  QLocale locale;
  // What is wrong with a text for this locale, or nothing.
  std::optional<QString> (*fault)(const QString& text);
};

std::optional<QString> cjk_in(const QString& text) {
  static const QRegularExpression cjk(QStringLiteral("[\\x{2E80}-\\x{9FFF}\\x{F900}-\\x{FAFF}\\x{FF00}-\\x{FFEF}]"));
  if (text.contains(cjk)) return QStringLiteral("Chinese characters");
  return std::nullopt;
}

// A key of the table shown as itself where Chinese has a text of its own.
std::optional<QString> raw_key(const QString& text) {
  const auto chinese = TranslationTable::standard().find(QStringLiteral("zh_CN"), text);
  if (chinese && *chinese != text) return QStringLiteral("a key shown untranslated");
  return std::nullopt;
}

// A marker or placeholder left unfilled is a fault in any language; "@" inside
// a word (an address) is not.
std::optional<QString> unfilled(const QString& text) {
  static const QRegularExpression marker(QStringLiteral("(^|\\W)@[a-z]+|%\\d"));
  if (text.contains(marker)) return QStringLiteral("an unfilled marker");
  return std::nullopt;
}

// Texts that tell the walk reached each screen, and in the walked language.
struct Landmark {
  const char* chinese;
  const char* english;
};
const Landmark landmarks[] = {
    {"登录", "Sign in"},       {"首页", "Home"},           {"规则模式", "Rule mode"},
    {"节点选择", "Node selection"}, {"立即订阅", "Subscribe now"}, {"我的订阅", "My subscription"},
    {"发现新版本", "New version available"}, {"退出", "Exit"},     {"没有代理", "No Proxies"},
    {"购买订阅", "Buy a subscription"}, {"暂不支持的节点", "Nodes not supported yet"},
};

class LanguageWalk : public testing::TestWithParam<Walked> {
 protected:
  void SetUp() override {
    QLocale::setDefault(GetParam().locale);
    set_current_locale(GetParam().locale);
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::system());
    set_current_locale(QLocale::system());
  }

  static PanelLinks no_links() {
    return PanelLinks{[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                      [](const QString&) {}};
  }

  // The latest toast on `window`, once it reads other than `old`.
  static Toast* next_toast(QWidget* window, const QString& old = {}) {
    Toast* found = nullptr;
    wait_until([&] {
      const auto toasts = window->findChildren<Toast*>();
      found = toasts.isEmpty() || toasts.back()->isHidden() || toasts.back()->text() == old ? nullptr : toasts.back();
      return found != nullptr;
    });
    return found;
  }

  void walk_sign_in(AccountWorld& world) {
    SignInScreen screen(*world.account,
                        SignInScreen::Environment{
                            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                            [](const QUrl&) {}, [](QWidget*) {}, [] {},
                            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                            []() -> QCoro::Task<> { co_return; }, [] {}});
    screen.resize(400, 600);
    screen.show();
    SignInForm* form = screen.form();
    for (const auto& [view, name] : {std::pair{SignInForm::View::sign_up, "sign-up"},
                                     std::pair{SignInForm::View::invite, "invite"},
                                     std::pair{SignInForm::View::recovery, "recovery"},
                                     std::pair{SignInForm::View::sign_in, "sign-in"}}) {
      form->show_view(view);
      walk_.collect(QString::fromLatin1(name), &screen);
    }
    // Field errors, then the notice of a refused sign-in.
    auto* email = screen.findChild<QLineEdit*>(QStringLiteral("email"));
    auto* password = screen.findChild<QLineEdit*>(QStringLiteral("password"));
    auto* primary = screen.findChild<QPushButton*>(QStringLiteral("primary"));
    QTest::keyClicks(email, QStringLiteral("not-an-email"));
    QTest::mouseClick(primary, Qt::LeftButton);
    walk_.collect(QStringLiteral("sign-in-errors"), &screen);
    email->clear();
    QTest::keyClicks(email, world.demo_email());
    QTest::keyClicks(password, QStringLiteral("wrong-password"));
    QTest::mouseClick(primary, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return form->notice().has_value() && primary->isEnabled(); }));
    walk_.collect(QStringLiteral("sign-in-refused"), &screen);
  }

  void walk_shell(AccountWorld& world, CoreService& core) {
    AvatarLoader avatars(std::chrono::milliseconds(300));
    const PersonalCentreScreen::Environment centre{no_links(), &avatars, QStringLiteral("http://127.0.0.1:1"), true,
                                                   []() -> QCoro::Task<> { co_return; }, [] {}};
    TabShell shell({[&] { return std::unique_ptr<QWidget>(std::make_unique<HomeTab>(&core)); },
                    [&] {
                      auto store = std::make_unique<StoreScreen>(no_links());
                      store->set_plans(world.plans->plans());
                      return std::unique_ptr<QWidget>(std::move(store));
                    },
                    [&]() -> std::unique_ptr<QWidget> {
                      return std::make_unique<PersonalCentreScreen>(*world.account, centre);
                    }});
    shell.resize(800, 500);
    shell.show();
    walk_.collect(QStringLiteral("home"), &shell);

    auto* home = shell.findChild<HomeTab*>();
    ASSERT_NE(home, nullptr);
    QTest::mouseClick(home->node_row(), Qt::LeftButton);
    auto* nodes = qobject_cast<NodeSelectionScreen*>(home->node_selection());
    ASSERT_NE(nodes, nullptr);
    ASSERT_TRUE(wait_until([&] { return nodes->isVisible(); }));
    walk_.collect(QStringLiteral("node-selection"), &shell);
    // Its toasts: a latency test started and done, a node chosen.
    QToolButton* latency = nullptr;
    for (auto* button : nodes->findChildren<QToolButton*>()) {
      if (button->toolTip() == lookup(QStringLiteral("延迟测试"))) latency = button;
    }
    ASSERT_NE(latency, nullptr);
    QTest::mouseClick(latency, Qt::LeftButton);
    Toast* started = next_toast(&shell);
    ASSERT_NE(started, nullptr);
    walk_.collect(QStringLiteral("latency-started"), &shell);
    ASSERT_NE(next_toast(&shell, started->text()), nullptr);
    walk_.collect(QStringLiteral("latency-done"), &shell);
    NodeChip* chip = nullptr;
    for (NodeChip* candidate : nodes->findChildren<NodeChip*>()) {
      if (candidate->name() == u"HK 01") chip = candidate;
    }
    ASSERT_NE(chip, nullptr);
    const QString before = shell.findChildren<Toast*>().back()->text();
    QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_NE(next_toast(&shell, before), nullptr);
    walk_.collect(QStringLiteral("node-chosen"), &shell);

    LoadingDialog::open_over(&shell);
    walk_.collect(QStringLiteral("loading"), &shell);
    LoadingDialog::close_over(&shell);

    shell.select(1);
    ASSERT_TRUE(wait_until([&] { return shell.findChildren<QWidget*>(QStringLiteral("plan_card")).size() == 3; }));
    walk_.collect(QStringLiteral("store"), &shell);
    shell.select(2);
    ASSERT_TRUE(wait_until([&] {
      auto* card = shell.findChild<SubscriptionCard*>();
      return card && card->isVisible() && card->findChild<QLabel*>(QStringLiteral("traffic"));
    }));
    walk_.collect(QStringLiteral("personal-centre"), &shell);
  }

  TextWalk walk_;
};

TEST_P(LanguageWalk, EveryScreenShowsItsLanguage) {
  AccountWorld world;
  walk_sign_in(world);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(QCoro::waitFor(world.account->sign_in(world.demo_email(), world.demo_password())));
  QCoro::waitFor(world.account->initialise());
  QCoro::waitFor(world.plans->initialise());
  ASSERT_TRUE(wait_until([&] { return world.plans->plans().size() == 3 && world.account->subscription(); }));

  // Node and group names are the provider's data: ASCII here, so no text is excluded.
  qputenv("PARTIAL_CLASH_PROXIES", R"({"proxies":{
    "Relay":{"name":"Relay","type":"Selector","now":"HK 01","all":["HK 01","40 JP 02","DIRECT"]},
    "GLOBAL":{"name":"GLOBAL","type":"Selector","now":"Relay","all":["Relay"]},
    "HY 03":{"type":"Unsupported","unsupported-type":"hysteria2","reason":"hysteria2 is not supported"}}})");
  CoreFixture fixture;
  fixture.library = binary_dir() + QStringLiteral("/lib/libpartial_clash.so");
  QString error;
  auto core = CoreService::construct(fixture.options(), &error);
  ASSERT_TRUE(core) << error.toStdString();
  EXPECT_EQ(core->refresh_general(), QString());
  EXPECT_EQ(core->refresh_proxies(), QString());
  qunsetenv("PARTIAL_CLASH_PROXIES");
  walk_shell(world, *core);
  if (HasFatalFailure()) return;

  // An account the panel could not be asked about: no plan to show.
  {
    AccountWorld offline(false);
    AvatarLoader avatars(std::chrono::milliseconds(300));
    PersonalCentreScreen centre(*offline.account, {no_links(), &avatars, QStringLiteral("http://127.0.0.1:1"), true,
                                                   []() -> QCoro::Task<> { co_return; }, [] {}});
    centre.resize(700, 500);
    centre.show();
    walk_.collect(QStringLiteral("personal-centre-no-plan"), &centre);
  }

  // A core without proxy groups.
  NodeSelectionScreen empty(nullptr);
  empty.show();
  walk_.collect(QStringLiteral("no-proxies"), &empty);

  // The new-version dialog over a screen.
  world.panel->options().newest_version = QStringLiteral("9.0.0");
  UpdateCheck check(UpdateCheck::endpoints_for({world.panel->base_url()}, QString(), QStringLiteral("linux")),
                    QStringLiteral("1.0.0"));
  check.set_url_opener([](const QUrl&) { return true; });
  QPointer<QWidget> dialog;
  QObject::connect(&check, &UpdateCheck::dialog_shown, &check, [&](QWidget* shown) { dialog = shown; });
  QWidget host;
  host.resize(400, 600);
  host.show();
  check.run_update_check(&host);
  ASSERT_TRUE(wait_until([&] { return dialog && dialog->isVisible(); }));
  walk_.collect(QStringLiteral("update"), dialog);
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("later_button")), Qt::LeftButton);

  // The start-up error box, with the reason a failed core start gives.
  auto box = make_start_up_error_box(QStringLiteral("CoreService"), lookup(QStringLiteral("代理核心无法启动")));
  box->show();
  walk_.collect(QStringLiteral("start-up-error"), box.get());
  box->hide();

  // The tray's menu.
  QWidget window;
  WindowControl control(&window);
  TrayController tray(control, {});
  QCoro::waitFor(tray.set_up());
  walk_.collect_menu(QStringLiteral("tray"), tray.menu());
  walk_.add(QStringLiteral("tray tooltip"), tray.icon()->toolTip());

  for (const auto& seen : walk_.seen()) {
    for (auto fault : {GetParam().fault, &unfilled}) {
      if (const auto what = fault(seen.text)) {
        ADD_FAILURE() << seen.where.toStdString() << " shows " << what->toStdString() << ": \""
                      << seen.text.toStdString() << '"';
      }
    }
  }
  const bool chinese = GetParam().locale.language() == QLocale::Chinese;
  for (const Landmark& landmark : landmarks) {
    const QString text = QString::fromUtf8(chinese ? landmark.chinese : landmark.english);
    EXPECT_TRUE(walk_.saw(text)) << "never saw \"" << text.toStdString() << '"';
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, LanguageWalk,
                         testing::Values(Walked{"en_US", QLocale(QLocale::English, QLocale::UnitedStates), &cjk_in},
                                         Walked{"zh_CN", QLocale(QLocale::Chinese, QLocale::China), &raw_key}),
                         [](const testing::TestParamInfo<Walked>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro
