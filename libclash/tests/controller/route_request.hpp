#pragma once

// A request as a dashboard on this machine sends it to the controller.

#include "controller/controller_routes.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace clash::test {

inline constexpr std::uint16_t port = 9090;

inline controller::Request request(controller::http::verb method, std::string target, std::string body = {},
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
  controller::Request r{method, target, 11};
  r.set(controller::http::field::host, "127.0.0.1:" + std::to_string(port));
  for (auto& [k, v] : headers) r.set(k, v);
  r.body() = std::move(body);
  r.prepare_payload();
  return r;
}

}  // namespace clash::test
