#include "route/geosite_fetch.hpp"

#include "crypto/digest.hpp"
#include "group/latency_probe.hpp"
#include "route/geosite_database.hpp"
#include "route/geosite_loader.hpp"
#include "transport/tls_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <fstream>
#include <optional>

namespace clash {

namespace {

namespace http = boost::beast::http;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* marker_name = "GeoSite.dat.fetched";

std::optional<std::string> read_all(const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > max_bytes) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string out(size, '\0');
  if (!in.read(out.data(), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return out;
}

std::string digest_of(std::string_view bytes) {
  const auto d = crypto::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const auto b : d) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Temporary file, then rename: a crash or a full disk never leaves half a file.
bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temp = path;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

struct Response {
  unsigned status = 0;
  std::string location;
  std::string body;
  std::string error;
};

asio::awaitable<Response> get_once(asio::any_io_executor executor, Proxy& via, const TestUrl& url,
                                   DialContext& context, std::size_t max_bytes) {
  Response out;
  const Destination destination{url.host, std::nullopt, url.port};
  auto dialed = co_await via.dial(executor, destination, context);
  if (!dialed.stream) {
    out.error = "cannot connect to " + url.host + ": " + dialed.error;
    co_return out;
  }
  std::unique_ptr<ProxyStream> stream = std::move(dialed.stream);
  if (url.https) {
    auto secured = std::make_unique<TlsStream>(std::move(stream), context.tls);
    if (auto ec = co_await secured->handshake(url.host, true); ec) {
      out.error = "TLS with " + url.host + " failed: " + ec.message();
      co_return out;
    }
    stream = std::move(secured);
  }
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != (url.https ? 443 : 80)) {
    host += ":" + std::to_string(url.port);
  }
  const std::string request = "GET " + url.target + " HTTP/1.1\r\nHost: " + host +
                              "\r\nUser-Agent: tavro-clash\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  if (auto ec = co_await stream->write(asio::buffer(request)); ec) {
    out.error = "cannot send the request: " + ec.message();
    co_return out;
  }

  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(max_bytes);
  std::string pending;
  std::array<char, 16384> chunk;
  boost::beast::error_code pec;
  while (!parser.is_done()) {
    auto [ec, n] = co_await stream->read_some(asio::buffer(chunk));
    if (ec) {
      // A body that runs to the end of the connection ends here.
      if (parser.got_some()) {
        parser.put_eof(pec);
      }
      if (pec || !parser.is_done()) {
        out.error = "the response ended early";
        co_return out;
      }
      break;
    }
    pending.append(chunk.data(), n);
    while (!pending.empty() && !parser.is_done()) {
      const auto used = parser.put(asio::buffer(pending), pec);
      if (pec == http::error::need_more) {
        pec = {};
        pending.erase(0, used);
        break;
      }
      if (pec) {
        out.error = pec == http::error::body_limit ? "the file is larger than " + std::to_string(max_bytes >> 20) + " MiB"
                                                   : "bad response: " + pec.message();
        co_return out;
      }
      pending.erase(0, used);
    }
  }
  stream->close();
  auto& response = parser.get();
  out.status = response.result_int();
  out.location = std::string(response[http::field::location]);
  out.body = std::move(response.body());
  co_return out;
}

// The next URL of a redirect: absolute, or a path on the same server.
std::optional<std::string> follow(const TestUrl& from, const std::string& location) {
  if (location.starts_with("http://") || location.starts_with("https://")) {
    return location;
  }
  if (location.starts_with("/") && !location.starts_with("//")) {
    const auto host = from.host.find(':') != std::string::npos ? "[" + from.host + "]" : from.host;
    return std::string(from.https ? "https://" : "http://") + host + ":" + std::to_string(from.port) + location;
  }
  return std::nullopt;
}

asio::awaitable<std::string> download(asio::any_io_executor executor, Proxy& via, std::string url,
                                      DialContext& context, GeoSiteFetchLimits limits, std::string& body) {
  for (int hop = 0; hop <= limits.max_redirects; ++hop) {
    const auto parsed = parse_test_url(url);
    if (!parsed) {
      co_return "not an http or https URL";
    }
    auto response = co_await get_once(executor, via, *parsed, context, limits.max_bytes);
    if (!response.error.empty()) {
      co_return response.error;
    }
    if (response.status == 200) {
      body = std::move(response.body);
      co_return "";
    }
    const bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                          response.status == 307 || response.status == 308;
    if (!redirect) {
      co_return "the server answered HTTP " + std::to_string(response.status);
    }
    auto next = follow(*parsed, response.location);
    if (!next) {
      co_return "a redirect without a usable location";
    }
    url = std::move(*next);
  }
  co_return "too many redirects";
}

}  // namespace

GeoSiteFile geosite_file_state(const std::filesystem::path& home_dir) {
  const auto path = home_dir / geosite_file_name;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return GeoSiteFile::missing;
  }
  const auto marker = read_all(home_dir / marker_name, 128);
  if (!marker) {
    return GeoSiteFile::users_own;
  }
  const auto bytes = read_all(path, GeoSiteFetchLimits{}.max_bytes);
  return bytes && digest_of(*bytes) == *marker ? GeoSiteFile::fetched : GeoSiteFile::users_own;
}

asio::awaitable<std::string> fetch_geosite(asio::any_io_executor executor, Proxy& via, std::string url,
                                           std::filesystem::path home_dir, DialContext context,
                                           GeoSiteFetchLimits limits) {
  if (home_dir.empty()) {
    co_return "no home directory";
  }
  if (geosite_file_state(home_dir) == GeoSiteFile::users_own) {
    co_return "GeoSite.dat is the user's own";
  }
  context.connect_timeout = std::min(context.connect_timeout, limits.timeout);
  std::string body;
  asio::steady_timer timer(executor, limits.timeout);
  auto result = co_await (download(executor, via, std::move(url), context, limits, body) || timer.async_wait(use_tuple));
  if (result.index() == 1) {
    co_return "no answer within " + std::to_string(limits.timeout.count() / 1000) + " s";
  }
  if (auto error = std::get<0>(std::move(result)); !error.empty()) {
    co_return error;
  }
  std::string error;
  const auto parsed = GeoSiteDatabase::parse(body, error);
  if (!parsed || parsed->code_count() == 0) {
    co_return "the file is not a site list";
  }
  // The user may have put a file there while this one was on its way.
  if (geosite_file_state(home_dir) == GeoSiteFile::users_own) {
    co_return "GeoSite.dat is the user's own";
  }
  std::error_code ec;
  std::filesystem::create_directories(home_dir, ec);
  if (!write_file(home_dir / geosite_file_name, body) || !write_file(home_dir / marker_name, digest_of(body))) {
    co_return "cannot write " + (home_dir / geosite_file_name).string();
  }
  co_return "";
}

}  // namespace clash
