// The route table over a fake control: which call each documented route
// makes and how its answer becomes the reply, without an engine or threads.
#include "controller/controller_routes.hpp"
#include "controller/dashboard_json.hpp"
#include "fake_control.hpp"
#include "route_request.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace clash::controller {
namespace {

using json = nlohmann::json;
using test::port;
using test::request;

class ControllerTable : public ::testing::Test {
 protected:
  // Runs one request through handle() on the test's own thread. The recorded calls are cleared
  // first, so last_call() speaks of this request only. The coroutine is started on the control's
  // io_context, which is restarted because an earlier run() leaves it stopped; run() then returns
  // when no work is left, and get() hands over the reply or rethrows what the handler threw.
  Reply call(const Request& r) {
    control.calls.clear();
    auto future = boost::asio::co_spawn(control.context, handle(control, r), boost::asio::use_future);
    control.context.restart();
    control.context.run();
    return future.get();
  }
  // Throws when the body is not JSON, so it suits only replies that carry some.
  json body(const Reply& r) { return json::parse(r.response.body()); }
  // The one call the route made, or "" for none.
  std::string last_call() const { return control.calls.empty() ? "" : control.calls.back(); }

  // gtest builds a new fixture for each test, so a refusal, a tracked connection or metered bytes
  // set in one test do not reach the next.
  test::FakeControl control;
};

TEST_F(ControllerTable, EveryRouteMakesItsCallAndAnswersWithItsResult) {
  // Put last in the query, so rows can set a timeout in front of it. A row without one expects the
  // default of 5000 in the recorded call.
  const std::string url = "url=http://probe.test/generate_204";
  // An empty call beside a 400 means that the route refused the input before asking the control,
  // as with a PATCH body that is an array or a timeout of 60001. A 400 or 404 with a call means
  // that the control was asked and its answer became the status: selecting an unknown member of
  // "pick" is 400, selecting in an unknown group 404.
  struct Case {
    http::verb method;
    std::string target, body;
    int status;
    // Earlier calls of the same request are not compared. The delay of an unknown proxy ends at
    // the lookup, "proxy nowhere", without a test_delay, and "/group/hk" does find hk but answers
    // 404 because it is not a group.
    std::string call;  // the last call to the control; "" for none
  } cases[] = {
      {http::verb::get, "/", "", 200, ""},
      {http::verb::get, "/version", "", 200, ""},
      {http::verb::get, "/configs", "", 200, "configs"},
      {http::verb::patch, "/configs", R"({"mode":"global"})", 204, R"(patch {"mode":"global"})"},
      {http::verb::patch, "/configs", "[1]", 400, ""},
      {http::verb::put, "/configs", R"({"payload":"proxies: [{name: a, type: socks5, server: h, port: 1}]\n"})", 204, "reload 1"},
      {http::verb::put, "/configs", R"({"payload":"mode: sideways\n"})", 400, ""},
      {http::verb::get, "/proxies", "", 200, "proxies"},
      {http::verb::get, "/proxies/hk", "", 200, "proxy hk"},
      {http::verb::get, "/proxies/nowhere", "", 404, "proxy nowhere"},
      {http::verb::put, "/proxies/pick", R"({"name":"hk"})", 204, "select pick hk"},
      {http::verb::put, "/proxies/hk", R"({"name":"DIRECT"})", 400, "select hk DIRECT"},
      {http::verb::put, "/proxies/pick", R"({"name":"nowhere"})", 400, "select pick nowhere"},
      {http::verb::put, "/proxies/nowhere", R"({"name":"hk"})", 404, "select nowhere hk"},
      {http::verb::put, "/proxies/pick", R"({"member":"hk"})", 400, ""},
      {http::verb::get, "/proxies/hk/delay?timeout=2000&" + url, "", 200,
       "test_delay hk http://probe.test/generate_204 2000"},
      {http::verb::get, "/proxies/DIRECT/delay?" + url, "", 504, "test_delay DIRECT http://probe.test/generate_204 5000"},
      {http::verb::get, "/proxies/nowhere/delay?" + url, "", 404, "proxy nowhere"},
      {http::verb::get, "/proxies/hk/delay?timeout=60001&" + url, "", 400, ""},
      {http::verb::get, "/proxies/hk/delay?url=ftp://probe.test/", "", 400, ""},
      {http::verb::get, "/group", "", 200, "proxies"},
      {http::verb::get, "/group/pick", "", 200, "proxy pick"},
      {http::verb::get, "/group/hk", "", 404, "proxy hk"},
      {http::verb::get, "/group/pick/delay?" + url, "", 200, "test_group_delay pick http://probe.test/generate_204"},
      {http::verb::get, "/group/hk/delay?" + url, "", 404, "test_group_delay hk http://probe.test/generate_204"},
      {http::verb::get, "/rules", "", 200, "rules"},
      {http::verb::get, "/providers/rules", "", 200, "rule_providers"},
      {http::verb::put, "/providers/rules/ads", "", 204, "refresh_rule_provider ads"},
      {http::verb::put, "/providers/rules/lan", "", 400, "refresh_rule_provider lan"},
      {http::verb::put, "/providers/rules/none", "", 404, "refresh_rule_provider none"},
      {http::verb::get, "/providers/proxies", "", 200, "proxy_providers"},
      {http::verb::get, "/providers/proxies/sub", "", 200, "proxy_providers"},
      {http::verb::get, "/providers/proxies/none", "", 404, "proxy_providers"},
      {http::verb::put, "/providers/proxies/sub", "", 204, "refresh_proxy_provider sub"},
      {http::verb::put, "/providers/proxies/none", "", 404, "refresh_proxy_provider none"},
      {http::verb::get, "/providers/proxies/sub/healthcheck", "", 204, "check_proxy_provider sub"},
      {http::verb::get, "/providers/proxies/none/healthcheck", "", 404, "check_proxy_provider none"},
      {http::verb::post, "/cache/fakeip/flush", "", 204, "flush_fake_ips"},
      {http::verb::get, "/dns/query?name=dash.test", "", 200, "resolve dash.test"},
      {http::verb::get, "/dns/query?name=dash.test&type=MX", "", 400, ""},
      {http::verb::get, "/connections", "", 200, ""},
      {http::verb::delete_, "/connections", "", 204, ""},
      {http::verb::delete_, "/connections/none", "", 404, ""},
      {http::verb::get, "/ui", "", 301, ""},
      {http::verb::get, "/ui/index.html", "", 404, ""},  // no external-ui folder
      {http::verb::options, "/anything/at/all", "", 204, ""},
      {http::verb::get, "/proxies/%zz", "", 400, ""},
  };
  // The rows share one fake control and run in order; only its list of calls is cleared in
  // between.
  for (const auto& c : cases) {
    const auto r = call(request(c.method, c.target, c.body));
    // Names the row in a failure message, as the same target occurs with several methods and
    // bodies.
    const auto what = std::string(http::to_string(c.method)) + " " + c.target + " " + c.body;
    EXPECT_EQ(r.response.result_int(), c.status) << what << ": " << r.response.body();
    EXPECT_EQ(last_call(), c.call) << what;
    // No row sends upgrade headers, so even GET /connections has to stay an ordinary reply.
    EXPECT_EQ(r.stream, Stream::none) << what;
  }
}

TEST_F(ControllerTable, ARefusalReachesTheClientAsItsMessage) {
  // With this set, the fake control turns changes down with the text, which must reach the client
  // unaltered, quotes included, from both PATCH and PUT.
  control.refusal = "\"port\" must be a port number";
  auto r = call(request(http::verb::patch, "/configs", R"({"port":"x"})"));
  EXPECT_EQ(r.response.result_int(), 400);
  EXPECT_EQ(body(r)["message"], control.refusal);
  r = call(request(http::verb::put, "/configs", R"({"payload":"port: 1\n"})"));
  EXPECT_EQ(r.response.result_int(), 400);
  EXPECT_EQ(body(r)["message"], control.refusal);
  // The refusal is still set, but here the route words the message itself: it names the provider
  // and points to the engine log.
  r = call(request(http::verb::put, "/providers/rules/lan"));
  EXPECT_EQ(body(r)["message"], "rule provider \"lan\" could not be read: see the engine log");
}

TEST_F(ControllerTable, AnswersCarryTheControlsRecordsAsDashboardsReadThem) {
  // Parsed objects are compared, so the order of keys and the spacing do not matter, but a missing
  // or additional field fails.
  const auto proxies = body(call(request(http::verb::get, "/proxies")))["proxies"];
  EXPECT_EQ(proxies["hk"], json::parse(R"({"type":"Socks5","name":"hk","udp":false,
      "history":[{"time":"2026-12-31T00:00:00Z","delay":85}]})"));
  // Only the group has "now" and "all"; the plain proxy hk above must come without them.
  EXPECT_EQ(proxies["pick"], json::parse(R"({"type":"Selector","name":"pick","udp":false,"history":[],
      "now":"DIRECT","all":["DIRECT","hk"]})"));
  // A proxy the engine cannot use is still listed, with its original type, the reason and the
  // provider it came from.
  EXPECT_EQ(proxies["hy"], json::parse(R"({"type":"Unsupported","name":"hy","udp":false,"history":[],
      "unsupported-type":"hysteria2","reason":"type hysteria2","provider":"sub"})"));
  // Of the proxies listed above only "pick" is a group, so one entry remains.
  EXPECT_EQ(body(call(request(http::verb::get, "/group")))["proxies"].size(), 1u);
  EXPECT_EQ(body(call(request(http::verb::get, "/proxies/hk/delay?url=http://probe.test/"))), json::parse(R"({"delay":85})"));
  // A member with delay 0 stays in the answer and is not left out.
  EXPECT_EQ(body(call(request(http::verb::get, "/group/pick/delay?url=http://probe.test/"))),
            json::parse(R"({"DIRECT":3,"hk":0})"));
  EXPECT_EQ(body(call(request(http::verb::get, "/rules")))["rules"][0],
            json::parse(R"({"type":"DomainSuffix","payload":"example.com","proxy":"pick"})"));
  // The provider must embed the very record that /proxies gave for "hy", so the expected text is
  // put together from that answer.
  EXPECT_EQ(body(call(request(http::verb::get, "/providers/proxies/sub"))),
            json::parse(R"({"name":"sub","type":"Proxy","vehicleType":"File","proxies":[)" + proxies["hy"].dump() +
                        R"(],"updatedAt":"2026-12-31T11:00:00Z"})"));
  // The providers are an object keyed by name, not an array. "lan" has an empty update time and no
  // rules, and both fields must still be present.
  EXPECT_EQ(body(call(request(http::verb::get, "/providers/rules")))["providers"],
            json::parse(R"({"ads":{"name":"ads","type":"Rule","vehicleType":"HTTP","behavior":"Domain","ruleCount":1200,
                "updatedAt":"2026-12-31T10:00:00Z"},
              "lan":{"name":"lan","type":"Rule","vehicleType":"File","behavior":"IPCIDR","ruleCount":0,"updatedAt":""}})"));
  // The record type is accepted in lower case and answered as the number 28, which is AAAA in DNS.
  // The name comes back with the trailing dot of a full domain name.
  const auto dns = body(call(request(http::verb::get, "/dns/query?name=dash.test&type=aaaa")));
  EXPECT_EQ(dns["Answer"], json::parse(R"([{"name":"dash.test.","type":28,"TTL":0,"data":"::5"}])"));
  // Status 3 is the DNS code for a name that does not exist; the HTTP request itself is still
  // answered with JSON.
  EXPECT_EQ(body(call(request(http::verb::get, "/dns/query?name=gone.test")))["Status"], 3);
}

TEST_F(ControllerTable, ConnectionsAreListedAndClosedByTheirId) {
  ConnectionMetadata m;
  m.host = "example.com";
  m.dst_port = 443;
  m.src_ip = boost::asio::ip::make_address("192.168.1.20");
  m.src_port = 50000;
  int closed = 0;
  // The closer only counts, so the test can see how often the connection was told to close.
  auto tracked = make_tracked(m, "HTTPS", {"hk", "pick"}, "DomainSuffix", "example.com", [&] { ++closed; });
  // 1798711200 seconds after the epoch is 2026-12-31T10:00:00Z; the added 250 ms must show up as
  // ".250" in the listed start.
  tracked->start = std::chrono::system_clock::from_time_t(1798711200) + std::chrono::milliseconds(250);
  tracked->download = 9;
  control.tracker.add(tracked);
  // The totals come from the meter, not from adding up the connections: uploadTotal is 7 while the
  // connection's own upload is 0, and downloadTotal is 0 although the connection has downloaded 9.
  control.meter.add_up(7);

  // Ports are written as strings, and the destination address, which was not set, as an empty
  // string. The chain keeps the order in which it was given.
  EXPECT_EQ(body(call(request(http::verb::get, "/connections"))), json::parse(R"({"downloadTotal":0,"uploadTotal":7,
      "connections":[{"id":")" + tracked->id + R"(","metadata":{"network":"tcp","type":"HTTPS",
        "sourceIP":"192.168.1.20","destinationIP":"","sourcePort":"50000","destinationPort":"443","host":"example.com",
        "dnsMode":"normal","processPath":""},
      "upload":0,"download":9,"start":"2026-12-31T10:00:00.250Z","chains":["hk","pick"],
      "rule":"DomainSuffix","rulePayload":"example.com"}]})"));
  // The stream and the plain GET must agree, so that a dashboard can read both in the same way.
  EXPECT_EQ(json::parse(stream_message(control, Stream::connections)), body(call(request(http::verb::get, "/connections"))));
  // Closing by id runs the closer but leaves the entry in the tracker, which is why closing
  // everything afterwards reaches the same connection again and the count goes from 1 to 2.
  EXPECT_EQ(call(request(http::verb::delete_, "/connections/" + tracked->id)).response.result_int(), 204);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(call(request(http::verb::delete_, "/connections")).response.result_int(), 204);
  EXPECT_EQ(closed, 2);
}

TEST_F(ControllerTable, UnknownPathsAre404KnownPathsWithAnotherMethod405) {
  // The path is judged before the method. A surplus segment makes it unknown, hence 404 whatever
  // the method, while a path of a known shape gives 405. GET /connections/some-id is therefore 405
  // although no such connection exists: the id is not looked up.
  struct Case {
    http::verb method;
    const char* target;
    int status;
  } cases[] = {
      {http::verb::get, "/nowhere", 404},
      {http::verb::get, "/version/extra", 404},
      {http::verb::get, "/configs/extra", 404},
      {http::verb::get, "/proxies/DIRECT/extra", 404},
      {http::verb::put, "/proxies/DIRECT/extra", 404},
      {http::verb::get, "/proxies/DIRECT/delay/extra", 404},
      {http::verb::get, "/connections/some-id/extra", 404},
      {http::verb::delete_, "/connections/some-id/extra", 404},
      {http::verb::get, "/rules/extra", 404},
      {http::verb::get, "/providers", 404},
      {http::verb::get, "/providers/other", 404},
      {http::verb::get, "/providers/rules/x/y", 404},
      {http::verb::get, "/providers/proxies/sub/other", 404},
      {http::verb::post, "/", 405},
      {http::verb::post, "/version", 405},
      {http::verb::post, "/configs", 405},
      {http::verb::delete_, "/configs", 405},
      {http::verb::post, "/proxies", 405},
      {http::verb::delete_, "/proxies/DIRECT", 405},
      {http::verb::put, "/proxies/DIRECT/delay", 405},
      {http::verb::put, "/group/pick", 405},
      {http::verb::get, "/providers/rules/ads", 405},
      {http::verb::put, "/providers/proxies/sub/healthcheck", 405},
      {http::verb::get, "/cache/fakeip/flush", 405},
      {http::verb::post, "/traffic", 405},
      {http::verb::put, "/connections", 405},
      {http::verb::get, "/connections/some-id", 405},
      {http::verb::post, "/rules", 405},
      {http::verb::post, "/ui/index.html", 405},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(request(c.method, c.target)).response.result_int(), c.status)
        << http::to_string(c.method) << " " << c.target;
    // A request turned away by path or method must not have reached the control, or a wrong method
    // could still change something.
    EXPECT_TRUE(control.calls.empty()) << http::to_string(c.method) << " " << c.target;
  }
}

TEST_F(ControllerTable, TickMessagesHaveTheirShapes) {
  // The fake control supplies 3 and 4; the test sets neither.
  EXPECT_EQ(json::parse(stream_message(control, Stream::traffic)), json::parse(R"({"up":3,"down":4})"));
  const auto memory = json::parse(stream_message(control, Stream::memory));
  // Memory figures differ from run to run, so only their kind is checked: "inuse" must be above
  // zero, while "oslimit" may be any number.
  EXPECT_GT(memory["inuse"].get<std::uint64_t>(), 0u) << memory;
  EXPECT_TRUE(memory["oslimit"].is_number()) << memory;
  const auto connections = json::parse(stream_message(control, Stream::connections));
  EXPECT_TRUE(connections["downloadTotal"].is_number() && connections["uploadTotal"].is_number()) << connections;
  EXPECT_TRUE(connections["connections"].is_array()) << connections;
  // The quotes in the log text have to be escaped in the message, or it would not parse back to
  // the same payload.
  EXPECT_EQ(json::parse(log_message(LogLevel::warning, "dial \"x\" failed")),
            json::parse(R"({"type":"warning","payload":"dial \"x\" failed"})"));

  // Without a level in the query the reply carries info, also for streams that send no log lines.
  // "DEBUG" shows that the case of the level does not matter.
  struct Case {
    const char* target;
    Stream stream;
    LogLevel level;
  } streams[] = {
      {"/traffic", Stream::traffic, LogLevel::info},
      {"/memory", Stream::memory, LogLevel::info},
      {"/logs", Stream::logs, LogLevel::info},
      {"/logs?level=DEBUG", Stream::logs, LogLevel::debug},
      {"/logs?level=warning", Stream::logs, LogLevel::warning},
  };
  for (const auto& c : streams) {
    // These targets select their stream on a plain GET without upgrade headers, which lets
    // ordinary HTTP clients follow them too.
    const auto r = call(request(http::verb::get, c.target));
    EXPECT_EQ(r.stream, c.stream) << c.target;
    EXPECT_EQ(r.log_level, c.level) << c.target;
  }
  EXPECT_EQ(call(request(http::verb::get, "/logs?level=loud")).response.result_int(), 400);
  // "silent" is refused just like the unknown word "loud", so it cannot be asked for as a stream
  // level.
  EXPECT_EQ(call(request(http::verb::get, "/logs?level=silent")).response.result_int(), 400);
  // Plain GET /connections is the snapshot; the upgrade makes it a stream.
  EXPECT_EQ(call(request(http::verb::get, "/connections")).stream, Stream::none);
  // The path and method are the same as in the check before; the two upgrade headers alone turn
  // the snapshot into a stream.
  EXPECT_EQ(call(request(http::verb::get, "/connections", {}, {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}})).stream,
            Stream::connections);
}

}  // namespace
}  // namespace clash::controller
