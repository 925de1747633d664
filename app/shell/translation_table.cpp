#include "shell/translation_table.hpp"

namespace tavro {

namespace {

TranslationTable::Locale english() {
  return {QStringLiteral("en_US"),
          {
              {QStringLiteral("http_port"), QStringLiteral("HTTP proxy port")},
              {QStringLiteral("socks_port"), QStringLiteral("SOCKS5 proxy port")},
              {QStringLiteral("allow_lan"), QStringLiteral("Allow connections from the LAN")},
              {QStringLiteral("mode"), QStringLiteral("Proxy mode")},
              {QStringLiteral("log_level"), QStringLiteral("Logging level")},
              {QStringLiteral("proxies"), QStringLiteral("proxies")},
              {QStringLiteral("Settings"), QStringLiteral("Settings")},
              {QStringLiteral("Test Delay"), QStringLiteral("Test latency")},
              {QStringLiteral("Current using"), QStringLiteral("Currently using")},
              {QStringLiteral("clash is running as system proxy now. Enjoy."),
               QStringLiteral("clash is running as system proxy now. Enjoy.")},
              {QStringLiteral("No Logs currently / Connecting to clash log daemon..."),
               QStringLiteral("No Logs currently / Connecting to clash log daemon...")},
              {QStringLiteral("Log is running. Any logs will show below."),
               QStringLiteral("Log is running. Any logs will show below.")},
              {QStringLiteral("Update and apply settings success!"),
               QStringLiteral("Update and apply settings success!")},
              {QStringLiteral("Update failed, please retry!"), QStringLiteral("Update failed, please retry!")},
              {QStringLiteral("Updating"), QStringLiteral("Updating")},
              {QStringLiteral("set clash as system proxy"), QStringLiteral("set clash as system proxy")},
              {QStringLiteral("No Proxies"), QStringLiteral("No Proxies")},
              {QStringLiteral("Select a profile to show proxies."),
               QStringLiteral("Select a profile to show proxies.")},
              {QStringLiteral("switch to name success."), QStringLiteral("switch to @name success.")},
              {QStringLiteral("Proxy"), QStringLiteral("Proxy")},
              {QStringLiteral("Profile"), QStringLiteral("Profile")},
              {QStringLiteral("Setting"), QStringLiteral("Setting")},
              {QStringLiteral("Log"), QStringLiteral("Log")},
              {QStringLiteral("About"), QStringLiteral("About")},
              {QStringLiteral("Download"), QStringLiteral("Download")},
              {QStringLiteral("Upload"), QStringLiteral("Upload")},
              {QStringLiteral("add a subcription link."), QStringLiteral("Add a subscription link.")},
              {QStringLiteral("update subscription"), QStringLiteral("Update the subscription")},
              {QStringLiteral("Input a valid subscription link url"),
               QStringLiteral("Input a valid subscription link url")},
              {QStringLiteral("What is your config name"), QStringLiteral("What is your config name")},
              {QStringLiteral("Cannot use this special name"), QStringLiteral("Cannot use this special name")},
              {QStringLiteral("version:"), QStringLiteral("Client version:")},
              {QStringLiteral("Author:"), QStringLiteral("Author:")},
              {QStringLiteral("Download speed"), QStringLiteral("Download speed")},
              {QStringLiteral("Upload speed"), QStringLiteral("Upload speed")},
              {QStringLiteral("Already running."), QStringLiteral("Tavro Pro is already running.")},
              {QStringLiteral("clash is running or ports is in use"),
               QStringLiteral("clash is already running or its ports are in use")},
              {QStringLiteral("not a valid config file"), QStringLiteral("This is not a valid config file")},
              {QStringLiteral("Error"), QStringLiteral("Error")},
              {QStringLiteral("Is running"), QStringLiteral("clash is now running.")},
              {QStringLiteral("Copy link"), QStringLiteral("Copy the link")},
              {QStringLiteral("Success"), QStringLiteral("Success")},
              {QStringLiteral("Connections"), QStringLiteral("Connections")},
              {QStringLiteral("No Connections"), QStringLiteral("No Connections")},
              {QStringLiteral("Close all connections"), QStringLiteral("Close all active connections")},
              {QStringLiteral("Close"), QStringLiteral("Close")},
              {QStringLiteral("Open config folder"), QStringLiteral("Open the config folder")},
              {QStringLiteral("无法连接服务器，请检查网络后重试"),
               QStringLiteral("Cannot reach the server, check the network and try again")},
              // Panel page windows.
              {QStringLiteral("购买套餐"), QStringLiteral("Buy a plan")},
          }};
}

TranslationTable::Locale chinese() {
  return {QStringLiteral("zh_CN"),
          {
              {QStringLiteral("http_port"), QStringLiteral("HTTP 代理端口")},
              {QStringLiteral("socks_port"), QStringLiteral("SOCKS5 代理端口")},
              {QStringLiteral("allow_lan"), QStringLiteral("允许局域网连接")},
              {QStringLiteral("mode"), QStringLiteral("代理模式")},
              {QStringLiteral("log_level"), QStringLiteral("日志级别")},
              {QStringLiteral("proxies"), QStringLiteral("代理")},
              {QStringLiteral("Settings"), QStringLiteral("设置")},
              {QStringLiteral("Test Delay"), QStringLiteral("测试延迟")},
              {QStringLiteral("Current using"), QStringLiteral("当前使用")},
              {QStringLiteral("clash is running as system proxy now. Enjoy."),
               QStringLiteral("clash 已设为系统代理，尽情享用。")},
              {QStringLiteral("No Logs currently / Connecting to clash log daemon..."),
               QStringLiteral("暂无日志 / 正在连接 clash 日志服务……")},
              {QStringLiteral("Log is running. Any logs will show below."),
               QStringLiteral("日志已开启，新的日志将显示在下方。")},
              {QStringLiteral("Update and apply settings success!"), QStringLiteral("设置已更新并应用！")},
              {QStringLiteral("Update failed, please retry!"), QStringLiteral("更新失败，请重试！")},
              {QStringLiteral("Updating"), QStringLiteral("正在更新")},
              {QStringLiteral("set clash as system proxy"), QStringLiteral("将 clash 设为系统代理")},
              {QStringLiteral("No Proxies"), QStringLiteral("没有代理")},
              {QStringLiteral("Select a profile to show proxies."), QStringLiteral("请选择一个配置以显示代理。")},
              {QStringLiteral("switch to name success."), QStringLiteral("@name 设置成功")},
              {QStringLiteral("Proxy"), QStringLiteral("代理")},
              {QStringLiteral("Profile"), QStringLiteral("配置")},
              {QStringLiteral("Setting"), QStringLiteral("设置")},
              {QStringLiteral("Log"), QStringLiteral("日志")},
              {QStringLiteral("About"), QStringLiteral("关于")},
              {QStringLiteral("Download"), QStringLiteral("下载")},
              {QStringLiteral("Upload"), QStringLiteral("上传")},
              {QStringLiteral("add a subcription link."), QStringLiteral("添加订阅链接。")},
              {QStringLiteral("update subscription"), QStringLiteral("更新订阅")},
              {QStringLiteral("Input a valid subscription link url"), QStringLiteral("请输入有效的订阅链接")},
              {QStringLiteral("What is your config name"), QStringLiteral("配置名称是什么")},
              {QStringLiteral("Cannot use this special name"), QStringLiteral("不能使用这个特殊名称")},
              {QStringLiteral("version:"), QStringLiteral("版本：")},
              {QStringLiteral("Author:"), QStringLiteral("作者：")},
              {QStringLiteral("Download speed"), QStringLiteral("下载速度")},
              {QStringLiteral("Upload speed"), QStringLiteral("上传速度")},
              {QStringLiteral("Already running."), QStringLiteral("已在运行。")},
              {QStringLiteral("clash is running or ports is in use"),
               QStringLiteral("clash 已在运行或端口已被占用")},
              {QStringLiteral("not a valid config file"), QStringLiteral("不是有效的配置文件")},
              {QStringLiteral("Error"), QStringLiteral("错误")},
              {QStringLiteral("Is running"), QStringLiteral("TavroPro正在运行")},
              {QStringLiteral("Copy link"), QStringLiteral("复制链接")},
              {QStringLiteral("Success"), QStringLiteral("成功")},
              {QStringLiteral("Connections"), QStringLiteral("连接")},
              {QStringLiteral("No Connections"), QStringLiteral("没有连接")},
              {QStringLiteral("Close all connections"), QStringLiteral("关闭所有连接")},
              {QStringLiteral("Close"), QStringLiteral("关闭")},
              {QStringLiteral("Open config folder"), QStringLiteral("打开配置文件夹")},
              {QStringLiteral("无法连接服务器，请检查网络后重试"),
               QStringLiteral("无法连接服务器，请检查网络后重试")},
              // Panel page windows.
              {QStringLiteral("购买套餐"), QStringLiteral("购买套餐")},
              {QStringLiteral("set to default profile"), QStringLiteral("设为默认配置")},
              {QStringLiteral("already default profile"), QStringLiteral("已是默认配置")},
              {QStringLiteral("delete this profile"), QStringLiteral("删除此配置")},
              {QStringLiteral("switch to this profile"), QStringLiteral("切换到此配置")},
              {QStringLiteral("DELETE"), QStringLiteral("删除")},
              {QStringLiteral("Cancel"), QStringLiteral("取消")},
              {QStringLiteral("update yaml config success!"), QStringLiteral("YAML 配置更新成功！")},
              {QStringLiteral("update yaml config failed! Please check yaml file."),
               QStringLiteral("YAML 配置更新失败！请检查 YAML 文件。")},
              {QStringLiteral("You can't delete a profile which is in use!"),
               QStringLiteral("不能删除正在使用的配置！")},
              {QStringLiteral("Please switch to another profile first"), QStringLiteral("请先切换到其他配置")},
              {QStringLiteral("No profile, please add profiles by ADD button below."),
               QStringLiteral("没有配置，请点击下方的添加按钮添加配置。")},
              {QStringLiteral("check for update"), QStringLiteral("检查更新")},
              {QStringLiteral("Enable IPv6"), QStringLiteral("启用 IPv6")},
              {QStringLiteral("System"), QStringLiteral("系统")},
              {QStringLiteral("Set as system proxy"), QStringLiteral("设为系统代理")},
              {QStringLiteral("Start with system"), QStringLiteral("开机启动")},
              {QStringLiteral("Hide window when start clash"), QStringLiteral("启动时隐藏窗口")},
              {QStringLiteral("direct"), QStringLiteral("直连")},
              {QStringLiteral("rule"), QStringLiteral("规则")},
              {QStringLiteral("global"), QStringLiteral("全局")},
              {QStringLiteral("Mixed proxy port"), QStringLiteral("混合代理端口")},
              {QStringLiteral("Enter custom port for mixed proxy port"), QStringLiteral("输入混合代理端口")},
              {QStringLiteral("Enter custom port for redir proxy port"), QStringLiteral("输入透明代理端口")},
              {QStringLiteral("no a valid port"), QStringLiteral("不是有效的端口")},
              {QStringLiteral("Redir proxy port"), QStringLiteral("透明代理端口")},
              {QStringLiteral("HTTP proxy port"), QStringLiteral("HTTP 代理端口")},
              {QStringLiteral("Enter custom port for HTTP proxy port"), QStringLiteral("输入 HTTP 代理端口")},
              {QStringLiteral("Socks5 proxy port"), QStringLiteral("SOCKS5 代理端口")},
              {QStringLiteral("Enter custom port for Socks5 proxy port"), QStringLiteral("输入 SOCKS5 代理端口")},
              {QStringLiteral("Loading"), QStringLiteral("加载中")},
              {QStringLiteral("Proxy mode"), QStringLiteral("代理模式")},
              {QStringLiteral("Show clash"), QStringLiteral("显示窗口")},
              {QStringLiteral("Exit clash"), QStringLiteral("退出")},
              {QStringLiteral("click to set clash as system proxy"), QStringLiteral("点击将 clash 设为系统代理")},
              {QStringLiteral("Not system proxy yet."), QStringLiteral("尚未设为系统代理。")},
              {QStringLiteral("Unset system proxy"), QStringLiteral("取消系统代理")},
              {QStringLiteral("click to reset system proxy"), QStringLiteral("点击重新设置系统代理")},
              {QStringLiteral("System proxy now."), QStringLiteral("已设为系统代理。")},
              {QStringLiteral("Dark Theme"), QStringLiteral("深色主题")},
              {QStringLiteral("Test complete."), QStringLiteral("测试完成。")},
              {QStringLiteral("Set update interval"), QStringLiteral("设置更新间隔")},
              {QStringLiteral("Your profile contains RULE-SET which needs to convert to the profile supported by open source clash"),
               QStringLiteral("您的配置包含 RULE-SET，需要转换为开源 clash 支持的配置")},
              {QStringLiteral("Continue anyway"), QStringLiteral("仍然继续")},
              {QStringLiteral("OK"), QStringLiteral("确定")},
              {QStringLiteral("Convert profile"), QStringLiteral("转换配置")},
              {QStringLiteral("Converting"), QStringLiteral("正在转换")},
          }};
}

}  // namespace

TranslationTable::TranslationTable(QList<Locale> locales) : locales_(std::move(locales)) {
  for (const auto& locale : locales_) {
    auto& map = index_[locale.key];
    for (const auto& [key, text] : locale.entries) map.insert(key, text);
  }
}

const TranslationTable& TranslationTable::standard() {
  static const TranslationTable table({english(), chinese()});
  return table;
}

std::optional<QString> TranslationTable::find(const QString& locale_key, const QString& key) const {
  const auto locale = index_.constFind(locale_key);
  if (locale == index_.constEnd()) return std::nullopt;
  const auto text = locale->constFind(key);
  if (text == locale->constEnd()) return std::nullopt;
  return *text;
}

}  // namespace tavro
