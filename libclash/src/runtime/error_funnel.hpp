#pragma once

// How loudly a failure is logged, decided in one place for every listener,
// session, dial and escaped exception.

#include "config/profile.hpp"
#include "net/dial_failure.hpp"

#include <boost/system/error_code.hpp>

#include <exception>
#include <string>

namespace clash {

// Codes that end connections in the normal course of things: a peer closing
// or resetting, our own cancellation at close or shutdown, a deadline passing,
// a TLS peer leaving without close_notify. They are worth a debug line at most.
bool is_benign(const boost::system::error_code& ec);

// A benign code is debug; any other code that ends a connection is a warning.
LogLevel log_level_of(const boost::system::error_code& ec);
// A rejected dial is what the rules or the REJECT node asked for: debug.
// Every other failed dial is a warning.
LogLevel log_level_of(DialFailure failure);
// What ended a coroutine: a system_error by its code; anything else is a
// fault of ours: error.
LogLevel log_level_of(const std::exception_ptr& e);
// What the exception said.
std::string describe(const std::exception_ptr& e);

}  // namespace clash
