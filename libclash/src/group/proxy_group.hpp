#pragma once

// A group of proxies that dials through the member it currently uses.

#include "outbound/proxy.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace clash {

class ProxyGroup : public Proxy {
 public:
  ProxyGroup(std::string name, std::vector<std::shared_ptr<Proxy>> members);

  bool is_group() const override { return true; }
  const std::vector<std::shared_ptr<Proxy>>& members() const { return members_; }
  // The member in use now.
  virtual Proxy& current() const = 0;
  std::string now() const { return current().name(); }

  asio::awaitable<DialResult> dial(asio::any_io_executor executor, const Destination& dst,
                                   DialContext& context) override;
  asio::awaitable<PacketDialResult> dial_udp(asio::any_io_executor executor, const Destination& first,
                                             DialContext& context) override;

  // Set by every dial; the lazy health check only runs for groups in use.
  bool take_used() { return used_.exchange(false); }

 protected:
  void mark_used() { used_.store(true); }
  std::vector<std::shared_ptr<Proxy>> members_;

 private:
  std::atomic<bool> used_{false};
};

}  // namespace clash
