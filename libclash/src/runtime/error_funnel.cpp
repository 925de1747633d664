#include "runtime/error_funnel.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>

namespace clash {

bool is_benign(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  return !ec || ec == error::operation_aborted || ec == error::eof || ec == error::connection_reset ||
         ec == error::broken_pipe || ec == error::timed_out || ec == error::not_connected ||
         ec == error::bad_descriptor || ec == boost::asio::ssl::error::stream_truncated ||
         ec == boost::beast::http::error::end_of_stream;
}

LogLevel log_level_of(const boost::system::error_code& ec) {
  return is_benign(ec) ? LogLevel::debug : LogLevel::warning;
}

LogLevel log_level_of(DialFailure failure) {
  return failure == DialFailure::rejected ? LogLevel::debug : LogLevel::warning;
}

LogLevel log_level_of(const std::exception_ptr& e) {
  if (!e) return LogLevel::debug;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    return log_level_of(error.code());
  } catch (...) {
    return LogLevel::error;
  }
}

std::string describe(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace clash
