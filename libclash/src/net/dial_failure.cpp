#include "net/dial_failure.hpp"

#include <boost/asio/error.hpp>

namespace clash {

DialFailure dial_failure_of(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  // The connect filter's refusal: the destination is this host's own.
  if (ec == error::access_denied) return DialFailure::not_allowed;
  if (ec == error::connection_refused) return DialFailure::refused;
  if (ec == error::network_unreachable || ec == error::network_down) return DialFailure::network_unreachable;
  if (ec == error::host_unreachable || ec == error::host_not_found || ec == error::host_not_found_try_again ||
      ec == error::no_data)
    return DialFailure::host_unreachable;
  if (ec == error::timed_out) return DialFailure::timed_out;
  return DialFailure::general;
}

}  // namespace clash
