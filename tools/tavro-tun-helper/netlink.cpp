#include "netlink.hpp"

#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro_tun {

struct Netlink::Message {
  std::vector<char> bytes;

  template <class Header>
  Message(std::uint16_t type, std::uint16_t flags, const Header& header) {
    bytes.resize(NLMSG_SPACE(sizeof(Header)));
    auto* nl = reinterpret_cast<nlmsghdr*>(bytes.data());
    nl->nlmsg_type = type;
    nl->nlmsg_flags = static_cast<std::uint16_t>(flags | NLM_F_REQUEST | NLM_F_ACK);
    std::memcpy(NLMSG_DATA(nl), &header, sizeof(Header));
    nl->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof(Header)));
  }

  void attribute(std::uint16_t type, const void* data, std::size_t size) {
    const std::size_t at = NLMSG_ALIGN(header()->nlmsg_len);
    bytes.resize(at + RTA_SPACE(size));
    auto* rta = reinterpret_cast<rtattr*>(bytes.data() + at);
    rta->rta_type = type;
    rta->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(rta), data, size);
    header()->nlmsg_len = static_cast<std::uint32_t>(at + RTA_SPACE(size));
  }
  template <class T>
  void attribute(std::uint16_t type, T value) {
    attribute(type, &value, sizeof value);
  }
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes.data()); }
};

namespace {

std::size_t address_size(bool v6) { return v6 ? 16 : 4; }

}  // namespace

Netlink::Netlink() {
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

Netlink::~Netlink() {
  if (fd_ >= 0) close(fd_);
}

std::string Netlink::transact(Message& message) {
  message.header()->nlmsg_seq = ++seq_;
  if (send(fd_, message.bytes.data(), message.header()->nlmsg_len, 0) < 0) return std::strerror(errno);
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    auto left = static_cast<unsigned>(n);
    for (auto* nl = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(nl, left); nl = NLMSG_NEXT(nl, left)) {
      if (nl->nlmsg_seq != seq_ || nl->nlmsg_type != NLMSG_ERROR) continue;
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(nl));
      return error->error == 0 ? std::string() : std::string(std::strerror(-error->error));
    }
  }
}

void Netlink::dump(std::uint16_t type, std::uint8_t family,
                   const std::function<void(const void*, std::size_t)>& each) {
  struct {
    nlmsghdr nl;
    rtgenmsg gen;
  } request{};
  request.nl.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.nl.nlmsg_type = type;
  request.nl.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.nl.nlmsg_seq = ++seq_;
  request.gen.rtgen_family = family;
  if (send(fd_, &request, request.nl.nlmsg_len, 0) < 0) return;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    auto left = static_cast<unsigned>(n);
    for (auto* nl = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(nl, left); nl = NLMSG_NEXT(nl, left)) {
      if (nl->nlmsg_seq != seq_) continue;
      if (nl->nlmsg_type == NLMSG_DONE || nl->nlmsg_type == NLMSG_ERROR) return;
      each(nl, nl->nlmsg_len);
    }
  }
}

std::string Netlink::set_mtu_up(int index, int mtu) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = index;
  info.ifi_flags = IFF_UP;
  info.ifi_change = IFF_UP;
  Message message(RTM_NEWLINK, 0, info);
  message.attribute<std::uint32_t>(IFLA_MTU, static_cast<std::uint32_t>(mtu));
  return transact(message);
}

std::string Netlink::add_address(int index, const clash::TunPrefix& address) {
  ifaddrmsg info{};
  info.ifa_family = address.v6 ? AF_INET6 : AF_INET;
  info.ifa_prefixlen = static_cast<std::uint8_t>(address.length);
  info.ifa_index = static_cast<std::uint32_t>(index);
  // No duplicate detection: nothing else sits on a point-to-point device.
  info.ifa_flags = address.v6 ? IFA_F_NODAD : 0;
  Message message(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, info);
  message.attribute(IFA_LOCAL, address.address.data(), address_size(address.v6));
  message.attribute(IFA_ADDRESS, address.address.data(), address_size(address.v6));
  return transact(message);
}

std::string Netlink::add_default_route(int index, bool v6) {
  rtmsg route{};
  route.rtm_family = v6 ? AF_INET6 : AF_INET;
  route.rtm_table = RT_TABLE_UNSPEC;
  route.rtm_protocol = kProtocol;
  route.rtm_scope = RT_SCOPE_LINK;
  route.rtm_type = RTN_UNICAST;
  Message message(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, route);
  message.attribute<std::uint32_t>(RTA_TABLE, kTable);
  message.attribute<std::uint32_t>(RTA_OIF, static_cast<std::uint32_t>(index));
  return transact(message);
}

std::string Netlink::add_rule(bool v6, std::uint32_t priority, std::uint32_t table, const clash::TunPrefix* to,
                              bool suppress_default) {
  fib_rule_hdr rule{};
  rule.family = v6 ? AF_INET6 : AF_INET;
  rule.action = FR_ACT_TO_TBL;
  rule.table = RT_TABLE_UNSPEC;
  if (to) rule.dst_len = static_cast<std::uint8_t>(to->length);
  Message message(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, rule);
  message.attribute<std::uint32_t>(FRA_PRIORITY, priority);
  message.attribute<std::uint32_t>(FRA_TABLE, table);
  message.attribute<std::uint8_t>(FRA_PROTOCOL, kProtocol);
  if (to) message.attribute(FRA_DST, to->address.data(), address_size(to->v6));
  // Routes more specific than a default (the local networks) keep winning.
  if (suppress_default) message.attribute<std::uint32_t>(FRA_SUPPRESS_PREFIXLEN, 0);
  return transact(message);
}

std::string Netlink::delete_link(int index) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = index;
  Message message(RTM_DELLINK, 0, info);
  return transact(message);
}

int Netlink::delete_own_rules() {
  int removed = 0;
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    std::vector<std::vector<char>> own;
    dump(RTM_GETRULE, family, [&](const void* data, std::size_t size) {
      const auto* nl = static_cast<const nlmsghdr*>(data);
      const auto* rule = static_cast<const fib_rule_hdr*>(NLMSG_DATA(nl));
      int left = static_cast<int>(size - NLMSG_LENGTH(sizeof(fib_rule_hdr)));
      for (auto* rta = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(rule) +
                                                       NLMSG_ALIGN(sizeof(fib_rule_hdr)));
           RTA_OK(rta, left); rta = RTA_NEXT(rta, left)) {
        if (rta->rta_type == FRA_PROTOCOL && *static_cast<const std::uint8_t*>(RTA_DATA(rta)) == kProtocol) {
          const auto* begin = static_cast<const char*>(data);
          own.emplace_back(begin, begin + size);
        }
      }
    });
    // The dumped rule, sent back as a delete, names exactly that rule.
    for (auto& bytes : own) {
      auto* nl = reinterpret_cast<nlmsghdr*>(bytes.data());
      nl->nlmsg_type = RTM_DELRULE;
      nl->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
      nl->nlmsg_seq = ++seq_;
      if (send(fd_, bytes.data(), nl->nlmsg_len, 0) < 0) continue;
      alignas(nlmsghdr) char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      const auto* reply = reinterpret_cast<const nlmsghdr*>(buffer);
      if (reply->nlmsg_type == NLMSG_ERROR && static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error == 0) ++removed;
    }
  }
  return removed;
}

std::vector<clash::TunPrefix> Netlink::addresses() {
  std::vector<clash::TunPrefix> out;
  dump(RTM_GETADDR, AF_UNSPEC, [&](const void* data, std::size_t size) {
    const auto* nl = static_cast<const nlmsghdr*>(data);
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(nl));
    int left = static_cast<int>(size - NLMSG_LENGTH(sizeof(ifaddrmsg)));
    for (auto* rta = IFA_RTA(info); RTA_OK(rta, left); rta = RTA_NEXT(rta, left)) {
      if (rta->rta_type != IFA_ADDRESS) continue;
      clash::TunPrefix prefix;
      prefix.v6 = info->ifa_family == AF_INET6;
      if (RTA_PAYLOAD(rta) != address_size(prefix.v6)) continue;
      std::memcpy(prefix.address.data(), RTA_DATA(rta), address_size(prefix.v6));
      prefix.length = info->ifa_prefixlen;
      out.push_back(prefix);
    }
  });
  return out;
}

}  // namespace tavro_tun
