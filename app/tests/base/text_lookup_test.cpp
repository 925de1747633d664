/*
 * Checks the translation table and the lookups built on it. The key lists below pin the table's
 * content and order, and the tests then look up texts under various locales, fill in parameters
 * and turn a stored language preference into a locale. The current locale is shared state that
 * lookup reads instead of taking an argument, so each test sets it before looking up and the
 * fixture puts it back afterwards. A text without a translation comes back unchanged.
 */
#include "base/text_lookup.hpp"
#include "base/translation_table.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavro;

// Order counts here and in the two lists below: they are joined and compared with the table entry
// by entry, so a key added to the table must be added at the same position here.
const QStringList kEnglishKeys = {
    "http_port", "socks_port", "allow_lan", "mode", "log_level", "proxies", "Settings", "Test Delay",
    "Current using", "clash is running as system proxy now. Enjoy.",
    "No Logs currently / Connecting to clash log daemon...", "Log is running. Any logs will show below.",
    "Update and apply settings success!", "Update failed, please retry!", "Updating", "set clash as system proxy",
    "No Proxies", "Select a profile to show proxies.", "switch to name success.", "Proxy", "Profile", "Setting",
    "Log", "About", "Download", "Upload", "add a subcription link.", "update subscription",
    "Input a valid subscription link url", "What is your config name", "Cannot use this special name", "version:",
    "Author:", "Download speed", "Upload speed", "Already running.", "clash is running or ports is in use",
    "not a valid config file", "Error", "Is running", "Copy link", "Success", "Connections", "No Connections",
    "Close all connections", "Close", "Open config folder"};

// These keys come last in the Chinese table and are absent from the English one, so under en_US
// such a key is shown as it stands, as the "Loading" case below checks.
const QStringList kChineseOnlyKeys = {
    "set to default profile", "already default profile", "delete this profile", "switch to this profile", "DELETE",
    "Cancel", "update yaml config success!", "update yaml config failed! Please check yaml file.",
    "You can't delete a profile which is in use!", "Please switch to another profile first",
    "No profile, please add profiles by ADD button below.", "check for update", "Enable IPv6", "System",
    "Set as system proxy", "Start with system", "Hide window when start clash", "direct", "rule", "global",
    "Mixed proxy port", "Enter custom port for mixed proxy port", "Enter custom port for redir proxy port",
    "no a valid port", "Redir proxy port", "HTTP proxy port", "Enter custom port for HTTP proxy port",
    "Socks5 proxy port", "Enter custom port for Socks5 proxy port", "Loading", "Proxy mode", "Show clash",
    "Exit clash", "click to set clash as system proxy", "Not system proxy yet.", "Unset system proxy",
    "click to reset system proxy", "System proxy now.", "Dark Theme", "Test complete.", "Set update interval",
    "Your profile contains RULE-SET which needs to convert to the profile supported by open source clash",
    "Continue anyway", "OK", "Convert profile", "Converting"};

// The application's own texts that have an English form, after the rows above.
const QStringList kApplicationKeys = {
    "首页",
    "商店",
    "我的",
    "全局模式",
    "规则模式",
    "选择节点",
    "代理核心无法启动",
    "节点选择",
    "延迟测试",
    "更新节点信息",
    "开始延迟测试...",
    "延迟测试完成",
    "开始更新节点...",
    "节点更新完成",
    "@name 设置失败",
    "登录",
    "注册",
    "提交",
    "返回",
    "重置密码",
    "邮箱",
    "密码",
    "确认密码",
    "邀请码(选填)",
    "忘记密码(可跳转到最新官网地址)",
    "请填写邀请码, 没有可留空",
    "输入邮箱后点击跳转到官网重置密码",
    "去官网重置密码",
    "登录失败, 请检查邮箱/密码",
    "注册失败",
    "密码长度不能小于8位",
    "无法获取官网地址，请稍后重试",
    "立即订阅",
    "月付",
    "一次性",
    "个人中心",
    "退出登录",
    "我的订单",
    "我的工单",
    "我的余额",
    "我的邀请",
    "流量明细",
    "我的订阅",
    "购买订阅",
    "长期有效",
    "已到期",
    "于 @date 到期，距离到期还有 @count 天",
    "。已用流量将在 @reset 日后重置",
    "已用 @used GB / 总计 @total GB",
    "后退",
    "前进",
    "刷新",
    "页面意外退出，窗口已关闭",
    "加载中...",
    "发现新版本",
    "为了您更好的使用体验，请及时更新",
    "下次再说",
    "立即更新",
    "Tavro Pro 无法启动：启动步骤“%1”失败。",
    "详细信息见日志文件：%1",
    "退出",
    "无法连接服务器，请检查网络后重试",
    "nodes not supported yet",
    "购买套餐",
    "连接与日志",
    "主机",
    "规则",
    "链路",
    "时长",
    "全部日志",
    "引擎日志",
    "应用日志",
    "调试",
    "信息",
    "警告",
    "错误",
    "搜索",
    "无法读取连接",
    "连接",
    "断开",
    "全局",
    "直连",
    "测速",
    "显示窗口",
    "设置",
    "复制终端代理命令",
    "更多…",
    "超时",
    "超时时间",
    "未选择节点",
    "已连接",
    "未连接",
    "常规",
    "语言",
    "主题",
    "浅色",
    "深色",
    "跟随系统",
    "开机启动",
    "登录桌面时启动并隐藏到托盘",
    "无法更改开机启动",
    "自动连接",
    "退出时已连接则启动后自动连接",
    "TUN 模式",
    "正在开启…",
    "正在关闭…",
    "接管所有程序的流量",
    "正在开启 TUN 模式…",
    "正在关闭 TUN 模式…",
    "TUN 模式未能开启：@reason",
    "TUN 模式已关闭：@reason",
    "端口",
    "混合端口",
    "HTTP 端口",
    "SOCKS 端口",
    "应用端口",
    "端口 @port 重复",
    "端口 @port 已被占用",
    "端口 @port 无法使用",
    "端口已更新",
    "局域网共享",
    "允许局域网内的设备通过本机代理",
    "订阅",
    "关闭",
    "@hours 小时",
    "自动更新间隔",
    "上次更新",
    "从未更新",
    "测速设置",
    "测试地址",
    "测试地址须为 http 或 https 地址",
    "高级",
    "日志级别",
    "打开日志文件夹",
    "复制控制器地址和密钥",
    "已复制",
    "暂不支持的节点"};

// Keeps the order of the entries, which the comparison with the expected lists depends on.
QStringList keys_of(const TranslationTable::Locale& locale) {
  QStringList keys;
  for (const auto& entry : locale.entries) keys << entry.first;
  return keys;
}

// Restores the system locale after each test.
class TextLookupTest : public ::testing::Test {
 protected:
  // The locale set by a test outlives it, so without this the next test would start from whatever
  // was set last.
  void TearDown() override { set_current_locale(QLocale::system()); }
};

TEST_F(TextLookupTest, TableHoldsEveryKeyInOrder) {
  const auto& locales = TranslationTable::standard().locales();
  // Stops the test on a mismatch, since the lines below index both locales.
  ASSERT_EQ(locales.size(), 2);
  EXPECT_EQ(locales[0].key, "en_US");
  EXPECT_EQ(locales[1].key, "zh_CN");
  EXPECT_EQ(keys_of(locales[0]), kEnglishKeys + kApplicationKeys);
  EXPECT_EQ(keys_of(locales[1]), kEnglishKeys + kApplicationKeys + kChineseOnlyKeys);

  // Counts the English entries whose text is the key itself. The others must be longer than their
  // key: "Is running" has 10 characters and "clash is now running." has 21. A new English entry
  // therefore either changes the count of 29 or has to be longer than its key.
  int own = 0;
  for (const auto& [key, text] : locales[0].entries) {
    if (key == text) {
      ++own;
    } else {
      EXPECT_GT(text.size(), key.size()) << key.toStdString();
    }
  }
  EXPECT_EQ(own, 29);
  // Only emptiness is checked, because a Chinese text may rightly equal its key, as "登录" does.
  for (const auto& [key, text] : locales[1].entries) {
    EXPECT_FALSE(text.isEmpty()) << key.toStdString();
  }
}

// An exact locale match comes first, then any table locale of the same language: en_GB gets the
// en_US text and zh_TW the zh_CN one. French has no table, so its lookup returns the key.
TEST_F(TextLookupTest, LooksUpByLocaleThenLanguage) {
  struct Case {
    QLocale locale;
    QString text;
    QString expected;
  };
  const std::vector<Case> cases = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "Is running", "clash is now running."},
      {QLocale(QLocale::Chinese, QLocale::China), "Is running", "TavroPro正在运行"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "No Proxies", "No Proxies"},
      {QLocale(QLocale::Chinese, QLocale::China), "No Proxies", "没有代理"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "switch to name success.", "switch to @name success."},
      {QLocale(QLocale::Chinese, QLocale::China), "switch to name success.", "@name 设置成功"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "Is running", "clash is now running."},
      {QLocale(QLocale::Chinese, QLocale::Taiwan), "Is running", "TavroPro正在运行"},
      {QLocale(QLocale::French, QLocale::France), "Is running", "Is running"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "Loading", "Loading"},  // a Chinese-only key
      {QLocale(QLocale::Chinese, QLocale::China), "登录", "登录"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "登录", "Sign in"},
      // Data such as a node's name is no key: unchanged in every locale.
      {QLocale(QLocale::Chinese, QLocale::China), "香港 01", "香港 01"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "香港 01", "香港 01"},
  };
  for (const auto& c : cases) {
    set_current_locale(c.locale);
    EXPECT_EQ(lookup(c.text), c.expected) << c.locale.name().toStdString() << " " << c.text.toStdString();
  }
}

TEST_F(TextLookupTest, FillsParameters) {
  const QList<QPair<QString, QString>> node = {{"name", "香港 01"}};
  set_current_locale(QLocale(QLocale::Chinese, QLocale::China));
  EXPECT_EQ(lookup_with_params("switch to name success.", node), "香港 01 设置成功");
  // This key is in neither table and holds no marker, so it passes through both the lookup and the
  // filling unchanged.
  EXPECT_EQ(lookup_with_params("switch to name failed.", node), "switch to name failed.");
  set_current_locale(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(lookup_with_params("switch to name success.", node), "switch to 香港 01 success.");
  EXPECT_EQ(lookup_with_params("switch to name failed.", node), "switch to name failed.");
  // Every marker is replaced, in the parameters' order; unknown markers stay.
  EXPECT_EQ(lookup_with_params("@a and @a, @b @c", {{"a", "1"}, {"b", "@a"}}), "1 and 1, @a @c");
}

// A bare language gets the table's locale for it, so "en" gives en_US and "zh" gives zh_CN. A full
// name is kept even without a table of its own, as en_GB shows, and an empty preference means the
// system locale.
TEST_F(TextLookupTest, LanPreferenceNamesALocale) {
  struct Case {
    QString lan;
    QString key;
  };
  const std::vector<Case> cases = {
      {"zh_CN", "zh_CN"}, {"en_US", "en_US"}, {"en_GB", "en_GB"}, {"en", "en_US"}, {"zh", "zh_CN"}};
  for (const auto& c : cases) EXPECT_EQ(locale_key(locale_from_lan(c.lan)), c.key) << c.lan.toStdString();
  EXPECT_EQ(locale_from_lan(""), QLocale::system());

  set_current_locale(locale_from_lan("en"));
  EXPECT_EQ(lookup("Is running"), "clash is now running.");
}

TEST_F(TextLookupTest, FollowsTheSystemUntilSet) {
  // Two locales that are not the system's, so neither a lookup that stays on
  // the system nor one that takes the toolkit's default passes by chance.
  QList<QLocale> others;
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                                QLocale(QLocale::Chinese, QLocale::China),
                                QLocale(QLocale::French, QLocale::France)}) {
    if (locale.name() != QLocale::system().name()) others.append(locale);
  }
  // Three candidates with different names, of which at most one can match the system, so two are
  // left. The first becomes Qt's default and the second the application's choice.
  ASSERT_GE(others.size(), 2);
  // Now the default and the system differ, so the next check can tell which of them current_locale
  // follows.
  QLocale::setDefault(others[0]);
  EXPECT_EQ(current_locale().name(), QLocale::system().name()) << "the default is not the system's";
  set_current_locale(others[1]);
  EXPECT_EQ(current_locale().name(), others[1].name());
  EXPECT_EQ(locale_key(current_locale()), locale_key(others[1]));
  // The fixture resets only the application's locale, so Qt's process-wide default has to be
  // restored here.
  QLocale::setDefault(QLocale::system());
}

}  // namespace
