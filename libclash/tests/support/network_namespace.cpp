#include "support/network_namespace.hpp"

#include "support/processes.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace clash::test {

NetworkNamespace::NetworkNamespace() {
  // Per process, so test processes running side by side never meet.
  const auto id = std::to_string(getpid());
  const auto subnet = "10.213." + std::to_string(getpid() % 250) + ".";
  name_ = "tavro-lan-" + id;
  host_link_ = "tvh" + id;
  host_address_ = subnet + "1";
  peer_address_ = subnet + "2";
  const std::string peer_link = "tvp" + id;
  ip("netns del " + name_);  // left over by a run that was killed
  if (!ip("netns add " + name_) || !ip("link add " + host_link_ + " type veth peer name " + peer_link) ||
      !ip("link set " + peer_link + " netns " + name_) || !ip("addr add " + host_address_ + "/30 dev " + host_link_) ||
      !ip("link set " + host_link_ + " up") ||
      !ip("-n " + name_ + " addr add " + peer_address_ + "/30 dev " + peer_link) ||
      !ip("-n " + name_ + " link set " + peer_link + " up") || !ip("-n " + name_ + " link set lo up"))
    return;
}

NetworkNamespace::~NetworkNamespace() {
  // The veth pair goes with its namespace end.
  ip("netns del " + name_);
  ip("link del " + host_link_);
}

bool NetworkNamespace::ip(const std::string& args) {
  std::vector<std::string> argv;
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  const auto result = run("ip", argv, std::chrono::seconds(10));
  if (result.status != 0 && error_.empty() && args.rfind("netns del", 0) != 0 && args.rfind("link del", 0) != 0)
    error_ = "ip " + args + " failed (status " + std::to_string(result.status) + ")";
  return result.status == 0;
}

int NetworkNamespace::socket(int domain, int type) const {
  int fd = -1;
  // setns changes only the calling thread; the socket keeps its namespace.
  std::thread inside([&] {
    const int ns = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    if (setns(ns, CLONE_NEWNET) == 0) fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
    close(ns);
  });
  inside.join();
  return fd;
}

}  // namespace clash::test
