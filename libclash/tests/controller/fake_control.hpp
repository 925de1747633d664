/*
 * Stands in for the proxy engine behind the controller's routes, answering from a small proxy list
 * and from constants written into the overrides. Overrides that call note() add one line of text
 * to calls before they answer, so a test can compare both the reply and the order of requests.
 * Nothing a route asks for alters the list: a successful select or an accepted patch leaves later
 * answers as they were. Coroutine overrides note their call when they are awaited, not when they
 * are called. Work queued on io() waits until the test runs context.
 */
#pragma once

// A control interface with a fixed small profile and no engine behind it: the
// routes run on the test's own thread, and every call they make is written
// down.

#include "controller/engine_control.hpp"
#include "runtime/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace clash::test {

class FakeControl final : public EngineControl {
 public:
  FakeControl() {
    // The fixed time keeps replies that carry this history the same on every run, and 85 is also
    // the delay test_delay reports for hk.
    ProxyView hk{"hk", "Socks5", {{std::chrono::system_clock::from_time_t(1798675200), 85}}, false, "", {}, {}};
    ProxyView pick{"pick", "Selector", {}, true, "DIRECT", {"DIRECT", "hk"}, {}};
    ProxyView hy{"hy", "Unsupported", {}, false, "", {}, UnsupportedProxy{"hy", "hysteria2", "type hysteria2", "sub", 3}};
    // Order matters here: proxy_providers() takes list[3], which is hy, as the content of the
    // provider "sub".
    list = {{"DIRECT", "Direct", {}, false, "", {}, {}}, hk, pick, hy};
  }

  // What the routes asked for, in order: "select pick hk".
  mutable std::vector<std::string> calls;
  // What patch_configs and reload answer.
  std::string refusal;
  // Tests may edit this, but proxy_providers() indexes element 3 without a check, so keep at least
  // four entries when that call is used.
  std::vector<ProxyView> list;
  boost::asio::io_context context;

  nlohmann::ordered_json configs() const override {
    note("configs");
    return {{"mode", "rule"}};
  }
  // The patch is noted before refusal is returned, so a refused patch still shows up in calls, as
  // compact JSON.
  std::string patch_configs(const nlohmann::json& patch) override {
    note("patch " + patch.dump());
    return refusal;
  }
  std::string reload(const Profile& profile) override {
    // Just the number of proxies is kept: a profile with two of them leaves "reload 2".
    note("reload " + std::to_string(profile.proxies.size()));
    return refusal;
  }
  std::vector<ProxyView> proxies() const override {
    note("proxies");
    return list;
  }
  std::optional<ProxyView> proxy(const std::string& name) const override {
    note("proxy " + name);
    const auto p = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.name == name; });
    if (p == list.end()) return std::nullopt;
    return *p;
  }
  // Checks run from group to type to member, and the first that fails decides the answer. "hk
  // DIRECT" gives not_selectable because hk is no Selector, while "pick hy" gives no_such_member.
  SelectResult select(const std::string& group, const std::string& member) override {
    note("select " + group + " " + member);
    const auto g = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.name == group; });
    if (g == list.end()) return SelectResult::no_such_group;
    if (g->type != "Selector") return SelectResult::not_selectable;
    if (std::find(g->all.begin(), g->all.end(), member) == g->all.end()) return SelectResult::no_such_member;
    return SelectResult::ok;
  }
  void test_delay(const std::string& name, const std::string& url, std::chrono::milliseconds timeout,
                  std::function<void(int)> done) override {
    note("test_delay " + name + " " + url + " " + std::to_string(timeout.count()));
    // The callback runs inside this call, before test_delay returns, so a caller must have its own
    // state ready beforehand. Names other than hk get -1, DIRECT included.
    done(name == "hk" ? 85 : -1);
  }
  // The name is a reference and the body starts only when awaited, so the string must live until
  // then; url is copied into the coroutine frame.
  boost::asio::awaitable<std::optional<GroupDelays>> test_group_delay(const std::string& name, std::string url,
                                                                      std::chrono::milliseconds) override {
    note("test_group_delay " + name + " " + url);
    if (name != "pick") co_return std::nullopt;
    co_return GroupDelays{{"DIRECT", 3}, {"hk", 0}};
  }
  std::vector<ProxyProviderView> proxy_providers() const override {
    note("proxy_providers");
    return {{"sub", "file", {list[3]}, std::chrono::system_clock::from_time_t(1798714800)}};
  }
  // An engaged optional means the provider is known, and nullopt means there is none by that name.
  std::optional<std::string> refresh_proxy_provider(const std::string& name) override {
    note("refresh_proxy_provider " + name);
    if (name == "sub") return std::string();
    return std::nullopt;
  }
  boost::asio::awaitable<bool> check_proxy_provider(std::string name) override {
    note("check_proxy_provider " + name);
    co_return name == "sub";
  }
  std::vector<RuleConfig> rules() const override {
    note("rules");
    return {RuleConfig{RuleType::domain_suffix, "example.com", "pick", false, 1},
            RuleConfig{RuleType::match, "", "DIRECT", false, 2}};
  }
  std::vector<RuleProviderView> rule_providers() const override {
    note("rule_providers");
    // "lan" has no update time, and it is also the provider whose refresh answers with an error
    // text, which gives routes a case beside the healthy "ads".
    return {{"ads", "http", "domain", 1200, std::chrono::system_clock::from_time_t(1798711200)},
            {"lan", "file", "ipcidr", 0, std::nullopt}};
  }
  std::optional<std::string> refresh_rule_provider(const std::string& name) override {
    note("refresh_rule_provider " + name);
    if (name == "ads") return std::string();
    if (name == "lan") return std::string("rule provider \"lan\" could not be read: see the engine log");
    return std::nullopt;
  }
  // This call, traffic(), secret(), home_dir(), external_ui(), subscribe_logs(), io() and spawn()
  // leave no entry in calls.
  ConnectionTracker& connections() override { return tracker; }
  TrafficRate traffic() const override { return {3, 4}; }
  void flush_fake_ips() override { note("flush_fake_ips"); }
  boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolve(std::string host) override {
    note("resolve " + host);
    if (host != "dash.test") co_return std::vector<boost::asio::ip::address>{};
    co_return std::vector<boost::asio::ip::address>{boost::asio::ip::make_address("127.0.0.5"),
                                                    boost::asio::ip::make_address("::5")};
  }
  std::string secret() const override { return {}; }
  const std::filesystem::path& home_dir() const override { return home; }
  std::string external_ui() const override { return {}; }
  void log(LogLevel, const std::string& line) override { note("log " + line); }
  // The sink is dropped and never receives a line; the returned handle is non-null but owns just a
  // dummy int.
  std::shared_ptr<void> subscribe_logs(LogSink) override { return std::make_shared<int>(0); }
  boost::asio::io_context& io() override { return context; }
  // The task runs detached on the caller's executor, and the returned function does nothing, so
  // calling it does not stop the task.
  std::function<void()> spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task) override {
    boost::asio::co_spawn(executor, std::move(task), boost::asio::detached);
    return [] {};
  }

  // Keep meter and logger above tracker: members are built in declaration order, and tracker's
  // initializer takes both.
  TrafficMeter meter;
  Logger logger{{}, LogLevel::info};
  ConnectionTracker tracker{meter, logger};
  std::filesystem::path home = "/nonexistent";

 private:
  // Const so that const overrides can record too, which is why calls is mutable.
  void note(std::string call) const { calls.push_back(std::move(call)); }
};

}  // namespace clash::test
