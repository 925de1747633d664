#include "runtime/error_funnel.hpp"
#include "runtime/logger.hpp"
#include "runtime/session_set.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace clash {
namespace {

namespace asio = boost::asio;

struct CodeCase {
  const char* name;
  boost::system::error_code code;
  LogLevel level;
};

// The normal ends of a connection stay out of an info log; what is not normal shows.
TEST(ErrorFunnel, CodesAreAsLoudAsTheyMatter) {
  const CodeCase cases[] = {
      {"peer closed", asio::error::eof, LogLevel::debug},
      {"peer reset", asio::error::connection_reset, LogLevel::debug},
      {"our own cancel", asio::error::operation_aborted, LogLevel::debug},
      {"TLS peer left without close_notify", asio::ssl::error::stream_truncated, LogLevel::debug},
      {"refused", asio::error::connection_refused, LogLevel::warning},
      {"no route", asio::error::host_unreachable, LogLevel::warning},
      {"out of descriptors", asio::error::no_descriptors, LogLevel::warning},
  };
  for (const auto& c : cases) EXPECT_EQ(log_level_of(c.code), c.level) << c.name;
}

TEST(ErrorFunnel, OnlyARejectedDialIsQuiet) {
  const std::pair<DialFailure, LogLevel> cases[] = {
      {DialFailure::rejected, LogLevel::debug},          {DialFailure::not_allowed, LogLevel::warning},
      {DialFailure::refused, LogLevel::warning},         {DialFailure::host_unreachable, LogLevel::warning},
      {DialFailure::timed_out, LogLevel::warning},       {DialFailure::tls, LogLevel::warning},
      {DialFailure::protocol, LogLevel::warning},        {DialFailure::general, LogLevel::warning},
  };
  for (const auto& [failure, level] : cases) EXPECT_EQ(log_level_of(failure), level) << static_cast<int>(failure);
}

asio::awaitable<void> failing(std::function<void()> fail) {
  fail();
  co_return;
}

struct EscapeCase {
  const char* name;
  std::function<void()> fail;
  LogLevel level;
  std::string line;
};

// A coroutine's exception reaches the log at the funnel's level instead of
// vanishing with the coroutine.
TEST(SessionSet, AnEscapedExceptionIsLogged) {
  const EscapeCase cases[] = {
      {"a fault of ours", [] { throw std::logic_error("table missing"); }, LogLevel::error,
       "task ended by an exception: table missing"},
      {"a refused connect", [] { throw boost::system::system_error(asio::error::connection_refused, "connect"); },
       LogLevel::warning, "task ended by an exception: connect: Connection refused [system:111]"},
      {"a cancel", [] { throw boost::system::system_error(asio::error::operation_aborted); }, LogLevel::debug,
       "task ended by an exception: Operation canceled [system:125]"},
  };
  for (const auto& c : cases) {
    Logger logger({}, LogLevel::debug);
    std::vector<std::pair<LogLevel, std::string>> lines;
    auto subscription = logger.subscribe([&](LogLevel level, std::string_view line) { lines.emplace_back(level, line); });
    asio::io_context io;
    SessionSet sessions(logger);
    sessions.spawn(io.get_executor(), [&c](std::function<void()>) { return failing(c.fail); });
    io.run();
    EXPECT_EQ(sessions.size(), 0u) << c.name;
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].first, c.level) << c.name;
    EXPECT_EQ(lines[0].second, c.line) << c.name;
  }
}

}  // namespace
}  // namespace clash
