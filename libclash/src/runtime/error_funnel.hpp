#pragma once

#include <boost/system/error_code.hpp>

namespace clash {

// Codes that end connections in the normal course of things: a peer closing
// or resetting, our own cancellation at close or shutdown, a deadline passing,
// a TLS peer leaving without close_notify. They are not worth a log line.
bool is_benign(const boost::system::error_code& ec);

}  // namespace clash
