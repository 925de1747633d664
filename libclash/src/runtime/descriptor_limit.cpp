#include "runtime/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace clash {

std::uint64_t raise_descriptor_limit(std::uint64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return limit.rlim_cur;
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    // Only a privileged process gets past the hard limit; others keep it.
    rlimit higher{wanted, wanted};
    if (setrlimit(RLIMIT_NOFILE, &higher) == 0) return wanted;
  }
  rlimit raised{limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max), limit.rlim_max};
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return limit.rlim_cur;
  return raised.rlim_cur;
}

}  // namespace clash
