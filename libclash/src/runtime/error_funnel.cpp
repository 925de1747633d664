#include "runtime/error_funnel.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

namespace clash {

bool is_benign(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  return !ec || ec == error::operation_aborted || ec == error::eof || ec == error::connection_reset ||
         ec == error::broken_pipe || ec == error::timed_out || ec == error::not_connected ||
         ec == error::bad_descriptor || ec == boost::asio::ssl::error::stream_truncated ||
         ec == boost::beast::http::error::end_of_stream;
}

}  // namespace clash
