#include "load/engine_host.hpp"

#include "support/processes.hpp"

#include "clash.h"

#include <fstream>

namespace clash::load {

EngineHost::EngineHost(const std::filesystem::path& home)
    : home_(home),
      mixed_port_(test::free_port()),
      controller_port_(test::free_port()),
      spare_port_(test::free_port()) {
  set_home_dir(home_.c_str());
  set_config(write_profile("config.yaml", 0).c_str());
  write_profile("reloaded.yaml", 1);
  set_ext_controller(controller_port_);
  ok_ = parse_options() == 0;
}

EngineHost::~EngineHost() {
  // A profile without ports stops the old engine; the next host starts afresh.
  set_ext_controller(0);
  const auto empty = home_ / "stopped.yaml";
  std::ofstream(empty) << "log-level: silent\n";
  set_config(empty.c_str());
  parse_options();
}

std::filesystem::path EngineHost::write_profile(const std::string& name, int variant) const {
  const auto path = home_ / name;
  std::ofstream out(path);
  out << "mixed-port: " << mixed_port_ << "\n"
      << "log-level: warning\n"
      << "mode: rule\n"
      << "proxies:\n"
      << "  - {name: spare, type: socks5, server: 127.0.0.1, port: " << spare_port_ << "}\n"
      << "proxy-groups:\n"
      << "  - {name: Proxy, type: select, proxies: [DIRECT, spare]}\n"
      << "rules:\n"
      << (variant ? "  - DOMAIN-SUFFIX,example.invalid,REJECT\n" : "")
      << "  - MATCH,Proxy\n";
  return path;
}

}  // namespace clash::load
