#include "engine/connect_guard.hpp"

#include "net/host_address.hpp"

#include <algorithm>

namespace clash {

ConnectGuard::ConnectGuard(std::vector<std::uint16_t> own_ports, const boost::asio::ip::address& client)
    : own_ports_(std::move(own_ports)), remote_client_(!is_this_host(client, false)) {}

std::string ConnectGuard::check(const boost::asio::ip::address& address, std::uint16_t port, bool destination) {
  const bool own_port = port != 0 && std::find(own_ports_.begin(), own_ports_.end(), port) != own_ports_.end();
  if (!own_port && !(destination && remote_client_)) return {};
  // Unknown counts as this host: refusing is the safe side here.
  if (!is_this_host(address, true)) return {};
  refusal_ = own_port ? "refused: " + plain_address(address).to_string() + ":" + std::to_string(port) +
                            " is this engine's own port"
                      : "refused: a client on another host may not reach this host's address " +
                            plain_address(address).to_string();
  return refusal_;
}

}  // namespace clash
