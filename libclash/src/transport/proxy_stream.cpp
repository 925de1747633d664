#include "transport/proxy_stream.hpp"

namespace clash {

asio::awaitable<error_code> ProxyStream::wait_readable() { co_return error_code{}; }

}  // namespace clash
