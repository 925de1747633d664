#pragma once

// Why a dial failed, as a kind callers act on (a SOCKS5 reply, an HTTP
// status, a log level); the text beside it is only for people. The
// destination's kinds (refused, unreachable, timed out) are set only when the
// destination's state is known: DIRECT's own connect, or a SOCKS5 node's
// reply. A node's own faults have kinds of their own or stay general.

#include <boost/system/error_code.hpp>

namespace clash {

enum class DialFailure {
  general,              // anything else, a node that cannot be reached included
  rejected,             // by a rule: the REJECT node
  not_allowed,          // whatever the rules say: it would come back to this host, or a node's server refused it
  refused,              // the destination refused the connection
  network_unreachable,
  host_unreachable,     // the name does not resolve, or no route to the host
  timed_out,            // the destination did not answer in time
  address_unsupported,  // the destination's address type cannot be carried
  tls,                  // the TLS handshake with the node failed
  protocol,             // the node answered outside its protocol, or refused the request
  unsupported,          // the node's settings ask for something not supported here
};

// The kind a failed connect to the destination itself stands for.
DialFailure dial_failure_of(const boost::system::error_code& ec);

}  // namespace clash
