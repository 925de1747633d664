#pragma once

// The engine's TUN inbound: reads the packets of the device and turns them
// into ordinary engine connections with their original destinations.
//  - TCP goes through the kernel's own stack (tcp_nat.hpp): a listener on the
//    device address accepts every connection, and the engine opens it.
//  - UDP is carried in user space: one outbound session per application
//    socket and destination, answers written back as packets.
//  - ICMP echo requests are answered here and never forwarded.
//  - DNS queries to the hijacked addresses are answered by the engine, and
//    connections to fake IPs go on by the name the address was given for.
// With offloads (ip::VnetHeader) TCP comes and goes in segments of up to
// 64 KiB whatever the MTU, rewritten in place with their checksums partial.
// Only IPv4 is carried: IPv6 TCP and UDP are refused at once with an ICMPv6
// error (applications then use IPv4), other packets are dropped.

#include "dns/dns_hijack_responder.hpp"
#include "dns/fake_ip_pool.hpp"
#include "inbound/inbound_handler.hpp"
#include "proto/tun_request.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/session_set.hpp"
#include "tun/ip_packet.hpp"

#include <memory>
#include <string>

namespace clash {

struct TunDns {
  std::vector<ip::Endpoint4> hijack;      // UDP destinations answered here; address 0.0.0.0: any
  std::vector<ip::Endpoint4> hijack_tcp;  // the same for DNS over TCP
  std::shared_ptr<DnsHijackResponder> responder;
  std::shared_ptr<FakeIpPool> fake_ips;  // null unless fake-IP
};

class TunInbound {
 public:
  // tun_fd stays the caller's: the inbound works on its own duplicate.
  // Nothing, with error set, when the listener cannot be opened.
  static std::unique_ptr<TunInbound> open(IoPool& pool, SessionSet& sessions, InboundHandler& handler, int tun_fd,
                                          const TunPrefix& address, int mtu, TunDns dns, std::string& error);
  ~TunInbound();
  TunInbound(const TunInbound&) = delete;
  TunInbound& operator=(const TunInbound&) = delete;

  // Stops reading the device and accepting; connections already open go on.
  void stop();

  struct State;

 private:
  explicit TunInbound(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace clash
