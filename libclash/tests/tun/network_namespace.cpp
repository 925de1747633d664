#include "tun/network_namespace.hpp"

#include "support/processes.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace clash::test {

namespace {

std::atomic<int> counter{0};

std::string must(const std::vector<std::string>& args) {
  const auto result = run("ip", args);
  if (result.status != 0) {
    std::string line = "ip";
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error("failed: " + line);
  }
  return result.out;
}

}  // namespace

NetworkNamespace::NetworkNamespace(bool with_uplink)
    : name_("tavro-t" + std::to_string(getpid()) + "-" + std::to_string(counter++)) {
  must({"netns", "add", name_});
  try {
    ip({"link", "set", "lo", "up"});
    if (!with_uplink) return;
    // Documentation ranges (RFC 5737, RFC 3849): they exist only in here.
    add_link("uplink0");
    ip({"addr", "add", "192.0.2.2/24", "dev", "uplink0"});
    ip({"-6", "addr", "add", "2001:db8:1::2/64", "dev", "uplink0", "nodad"});
    ip({"route", "add", "default", "via", "192.0.2.1", "dev", "uplink0"});
    ip({"-6", "route", "add", "default", "via", "2001:db8:1::1", "dev", "uplink0"});
  } catch (...) {
    run("ip", {"netns", "del", name_});
    throw;
  }
}

void NetworkNamespace::add_link(const std::string& name) const {
  // A veth pair whose far end stays in here too: a link with carrier and no
  // kernel module beyond veth.
  ip({"link", "add", name, "type", "veth", "peer", "name", name + "p"});
  // No link-local addresses: their duplicate detection would change the
  // snapshots while a test runs.
  ip({"link", "set", name, "addrgenmode", "none"});
  ip({"link", "set", name + "p", "addrgenmode", "none"});
  ip({"link", "set", name + "p", "up"});
  ip({"link", "set", name, "up"});
}

NetworkNamespace::~NetworkNamespace() { run("ip", {"netns", "del", name_}); }

std::string NetworkNamespace::ip(std::vector<std::string> args) const {
  args.insert(args.begin(), {"-n", name_});
  return must(args);
}

std::string NetworkNamespace::snapshot() const {
  return ip({"-o", "link"}) + ip({"-o", "addr"}) + ip({"route", "show", "table", "all"}) +
         ip({"-6", "route", "show", "table", "all"}) + ip({"rule"}) + ip({"-6", "rule"});
}

std::string NetworkNamespace::route_device(const std::string& address) const {
  const auto out = ip({"route", "get", address});
  const auto at = out.find(" dev ");
  if (at == std::string::npos) return {};
  const auto begin = at + 5;
  return out.substr(begin, out.find(' ', begin) - begin);
}

std::vector<std::string> NetworkNamespace::exec_prefix() const {
  return {find_program("ip"), "netns", "exec", name_};
}

std::string tavro_core_path() {
  const char* dir = std::getenv("TAVRO_BINARY_DIR");
  return find_program(std::string(dir ? dir : ".") + "/bin/tavro-core");
}

std::string tun_helper_path() {
  const char* dir = std::getenv("TAVRO_BINARY_DIR");
  return find_program(std::string(dir ? dir : ".") + "/bin/tavro-tun-helper");
}

}  // namespace clash::test
