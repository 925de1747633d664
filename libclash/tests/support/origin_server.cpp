#include "support/origin_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <optional>

namespace clash::test {

namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<boost::system::error_code> send_bytes(tcp::socket& socket, std::uint64_t size, unsigned version,
                                                      bool keep_alive) {
  http::response<http::empty_body> head{http::status::ok, version};
  head.content_length(size);
  head.keep_alive(keep_alive);
  http::response_serializer<http::empty_body> sr{head};
  auto [ec, n] = co_await http::async_write_header(socket, sr, use_tuple);
  if (ec) co_return ec;
  std::string chunk(64 * 1024, 'x');
  std::uint64_t left = size;
  while (left > 0) {
    const auto part = std::min<std::uint64_t>(left, chunk.size());
    auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(chunk.data(), part), use_tuple);
    if (wec) co_return wec;
    left -= part;
  }
  co_return boost::system::error_code{};
}

asio::awaitable<boost::system::error_code> send_text(tcp::socket& socket, std::string text, unsigned version,
                                                     bool keep_alive) {
  http::response<http::string_body> response{http::status::ok, version};
  response.set(http::field::content_type, "text/plain");
  response.body() = std::move(text);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  auto [ec, n] = co_await http::async_write(socket, response, use_tuple);
  co_return ec;
}

asio::awaitable<boost::system::error_code> send_moved(tcp::socket& socket, std::string location, unsigned version,
                                                      bool keep_alive) {
  http::response<http::string_body> response{http::status::found, version};
  response.set(http::field::location, location);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  auto [ec, n] = co_await http::async_write(socket, response, use_tuple);
  co_return ec;
}

std::optional<std::string> file_at(OriginServer::Files& files, const std::string& path) {
  std::lock_guard lock(files.mutex);
  const auto it = files.by_path.find(path);
  return it == files.by_path.end() ? std::nullopt : std::optional<std::string>(it->second);
}

asio::awaitable<void> serve_connection(tcp::socket& socket, const std::string& name, std::atomic<int>& requests,
                                       OriginServer::Files& files) {
  boost::beast::flat_buffer buffer;
  bool keep_alive = true;
  while (keep_alive) {
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(socket, buffer, request, use_tuple);
    if (ec) co_return;
    requests.fetch_add(1);
    keep_alive = request.keep_alive();
    const std::string target(request.target());
    boost::system::error_code wec;
    if (target.rfind("/until-close/", 0) == 0) {
      // A body only the close ends: HTTP/1.0, or HTTP/1.1 with `Connection: close`.
      const bool old = target == "/until-close/1.0";
      const std::string answer = std::string(old ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\nConnection: close\r\n") +
                                 "Content-Type: text/plain\r\n\r\norigin " + name + " " + target;
      co_await asio::async_write(socket, asio::buffer(answer), use_tuple);
      co_return;
    }
    if (target.rfind("/bytes/", 0) == 0) {
      wec = co_await send_bytes(socket, std::stoull(target.substr(7)), request.version(), keep_alive);
    } else if (target.rfind("/moved/", 0) == 0) {
      wec = co_await send_moved(socket, target.substr(6), request.version(), keep_alive);
    } else if (auto file = file_at(files, target)) {
      wec = co_await send_text(socket, std::move(*file), request.version(), keep_alive);
    } else {
      std::string text = "origin " + name + " " + target;
      if (!request.body().empty()) text += " body=" + request.body();
      wec = co_await send_text(socket, std::move(text), request.version(), keep_alive);
    }
    if (wec) co_return;
  }
}

// The socket closes with the frame, which ends the last response.
asio::awaitable<void> serve(tcp::socket socket, std::string name, std::atomic<int>& requests,
                            OriginServer::Files& files) {
  co_await serve_connection(socket, name, requests, files);
}

asio::awaitable<void> accept(tcp::acceptor acceptor, std::string name, std::atomic<int>& requests,
                             OriginServer::Files& files) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), name, requests, files), asio::detached);
  }
}
}  // namespace

OriginServer::OriginServer(std::string name) : name_(std::move(name)) {
  tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(io_, accept(std::move(acceptor), name_, requests_, files_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

OriginServer::~OriginServer() {
  io_.stop();
  thread_.join();
}

void OriginServer::add_file(const std::string& path, std::string content) {
  std::lock_guard lock(files_.mutex);
  files_.by_path[path] = std::move(content);
}

std::string OriginServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace clash::test
