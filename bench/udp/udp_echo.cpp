// The origin of the UDP benchmark: every datagram on 127.0.0.1:PORT goes
// back to its sender, read and answered in batches so the origin is never
// what a contender is measured against.
//
//   bench_udp_echo PORT

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_udp_echo PORT\n");
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("bench_udp_echo: bind");
    return 1;
  }
  constexpr int batch = 64;
  static std::array<std::array<char, 2048>, batch> buffers;
  std::array<iovec, batch> iov{};
  std::array<sockaddr_in, batch> peers{};
  std::array<mmsghdr, batch> messages{};
  for (;;) {
    for (int i = 0; i < batch; ++i) {
      iov[i] = {buffers[i].data(), buffers[i].size()};
      messages[i].msg_hdr = {};
      messages[i].msg_hdr.msg_name = &peers[i];
      messages[i].msg_hdr.msg_namelen = sizeof peers[i];
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Blocks for the first datagram, then takes what else is waiting.
    const int n = ::recvmmsg(fd, messages.data(), batch, MSG_WAITFORONE, nullptr);
    if (n <= 0) continue;
    for (int i = 0; i < n; ++i) iov[i].iov_len = messages[i].msg_len;
    for (int sent = 0; sent < n;) {
      const int m = ::sendmmsg(fd, messages.data() + sent, static_cast<unsigned>(n - sent), 0);
      if (m <= 0) break;  // a full buffer drops the rest, as UDP may
      sent += m;
    }
  }
}
