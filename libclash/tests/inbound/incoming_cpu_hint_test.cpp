// The hint on a real listening socket: the kernel reads SO_INCOMING_CPU back.

#include "inbound/incoming_cpu_hint.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clash {
namespace {

int incoming_cpu(int socket) {
  int cpu = 0;
  socklen_t length = sizeof cpu;
  EXPECT_EQ(::getsockopt(socket, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &length), 0);
  return cpu;
}

TEST(IncomingCpuHint, AsksForItsCpuWhileQuietAndLetsGoOnlyWhenBusy) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  IncomingCpuHint hint(socket, 3);
  struct Step {
    std::size_t active;
    int cpu;  // what the socket asks for afterwards; -1: nothing
  };
  const Step steps[] = {
      {0, 3},
      {IncomingCpuHint::busy, 3},       // asking, up to busy
      {IncomingCpuHint::busy + 1, -1},  // let go
      {IncomingCpuHint::quiet + 1, -1},  // still letting go above quiet
      {IncomingCpuHint::quiet, 3},
      {1, 3},
  };
  for (const auto& step : steps) {
    hint.update(step.active);
    EXPECT_EQ(incoming_cpu(socket), step.cpu) << "after " << step.active << " sessions";
    EXPECT_EQ(hint.asking(), step.cpu >= 0);
  }
  ::close(socket);
}

}  // namespace
}  // namespace clash
