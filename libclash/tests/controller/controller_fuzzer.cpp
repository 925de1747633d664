// libFuzzer target: any bytes as a controller request, through the access
// check and the request routing of a running engine. Routes that reach the
// network (delay tests) or replace the profile are left out.
#include "config/profile.hpp"
#include "controller/controller_routes.hpp"
#include "engine/engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

using namespace clash;
namespace http = boost::beast::http;

Engine& engine() {
  static const std::unique_ptr<Engine> instance = [] {
    Profile p;
    GroupConfig group;
    group.name = "节点选择";
    group.proxies = {"DIRECT", "REJECT"};
    p.groups = {group};
    p.rules = {RuleConfig{RuleType::domain_suffix, "example.com", "节点选择", false, 1},
               RuleConfig{RuleType::match, "", "DIRECT", false, 2}};
    std::string error;
    auto e = Engine::start(EngineOptions{}, p, error);
    if (!e) __builtin_trap();
    return e;
  }();
  return *instance;
}

bool reaches_out(const controller::Request& request) {
  const std::string_view target(request.target().data(), request.target().size());
  return target.find("delay") != std::string_view::npos ||
         (request.method() == http::verb::put && target.find("configs") != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(controller::body_limit);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return 0;
  const auto& request = parser.get();
  (void)controller::percent_decode(std::string_view(request.target().data(), request.target().size()));
  for (std::string_view secret : {"", "s3cret"}) {
    auto refusal = controller::check_access(request, secret, 9090);
    if (refusal) controller::add_cors(request, secret, *refusal);
  }
  if (reaches_out(request)) return 0;
  auto future = boost::asio::co_spawn(engine().io(), controller::handle(engine(), request), boost::asio::use_future);
  auto reply = future.get();
  controller::add_cors(request, "s3cret", reply.response);
  return 0;
}
