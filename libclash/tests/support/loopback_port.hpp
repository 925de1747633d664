#pragma once

#include <cstdint>

namespace clash::test {

// A loopback port, free for TCP and UDP, for a peer or a listener that binds
// it a moment later. Picked below the kernel's ephemeral range, so neither
// the kernel's own choices (port 0, outgoing connections) nor another test
// process can take it in between: each port handed out is claimed for the
// life of this process, and never handed out twice.
std::uint16_t reserve_loopback_port();

}  // namespace clash::test
