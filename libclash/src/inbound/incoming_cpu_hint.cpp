#include "inbound/incoming_cpu_hint.hpp"

#include <sys/socket.h>

namespace clash {

void IncomingCpuHint::update(std::size_t active) {
  const bool ask = active <= quiet || (asking_ && active <= busy);
  if (ask == asking_ && !first_) return;
  first_ = false;
  const int cpu = ask ? cpu_ : -1;
  if (::setsockopt(socket_, SOL_SOCKET, SO_INCOMING_CPU, &cpu, sizeof cpu) == 0) asking_ = ask;
}

}  // namespace clash
