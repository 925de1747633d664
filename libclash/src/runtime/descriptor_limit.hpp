#pragma once

// Every proxied connection costs two descriptors, so the common default soft
// limit of 1024 would cap the engine near 500 connections.

#include <cstdint>

namespace clash {

// Raises the process's soft RLIMIT_NOFILE towards wanted, up to the hard
// limit (and the hard limit too when the process may). Returns the soft limit
// in force afterwards; never lowers it.
std::uint64_t raise_descriptor_limit(std::uint64_t wanted);

}  // namespace clash
