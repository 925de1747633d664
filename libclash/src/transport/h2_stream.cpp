#include "transport/h2_stream.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace clash {

namespace {
constexpr std::int32_t stream_window = 1 << 20;
constexpr std::int32_t connection_window = 1 << 24;

error_code protocol_error() { return asio::error::make_error_code(asio::error::connection_aborted); }

nghttp2_nv header(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}
}  // namespace

struct H2Stream::Callbacks {
  static H2Stream& self(void* user) { return *static_cast<H2Stream*>(user); }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                     void* user) {
    auto& s = self(user);
    if (id == s.stream_id_) s.download_.insert(s.download_.end(), data, data + len);
    return 0;
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    auto& s = self(user);
    if (frame->hd.stream_id != s.stream_id_) return 0;
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status") {
      const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
      s.status_ = v.size() == 3 ? (v[0] - '0') * 100 + (v[1] - '0') * 10 + (v[2] - '0') : -1;
    }
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& s = self(user);
    if (frame->hd.stream_id == s.stream_id_ && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) &&
        (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS))
      s.remote_done_ = true;
    if (frame->hd.type == NGHTTP2_GOAWAY) s.remote_done_ = true;
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error, void* user) {
    auto& s = self(user);
    if (id != s.stream_id_) return 0;
    s.remote_done_ = true;
    if (error != NGHTTP2_NO_ERROR && !s.error_) s.error_ = asio::error::make_error_code(asio::error::connection_reset);
    return 0;
  }
  static ssize_t read_upload(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t*, nghttp2_data_source*, void* user) {
    auto& s = self(user);
    const auto n = std::min(length, s.upload_.size() - s.upload_pos_);
    if (n == 0) return NGHTTP2_ERR_DEFERRED;
    std::memcpy(buf, s.upload_.data() + s.upload_pos_, n);
    s.upload_pos_ += n;
    return static_cast<ssize_t>(n);
  }
};

H2Stream::H2Stream(std::unique_ptr<ProxyStream> inner)
    : inner_(std::move(inner)), progress_(inner_->get_executor(), asio::steady_timer::time_point::max()) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::on_data);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::on_frame);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::on_close);
  nghttp2_session_client_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
}

H2Stream::~H2Stream() { nghttp2_session_del(session_); }

asio::awaitable<std::tuple<std::unique_ptr<ProxyStream>, std::string>> H2Stream::open(
    std::unique_ptr<ProxyStream> inner, const std::string& authority, const std::string& path) {
  std::unique_ptr<H2Stream> s(new H2Stream(std::move(inner)));
  if (!s->session_) co_return std::tuple{nullptr, std::string("HTTP/2: no session")};
  const std::array settings{nghttp2_settings_entry{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, stream_window},
                            nghttp2_settings_entry{NGHTTP2_SETTINGS_ENABLE_PUSH, 0}};
  nghttp2_submit_settings(s->session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  nghttp2_session_set_local_window_size(s->session_, NGHTTP2_FLAG_NONE, 0, connection_window);
  const std::array headers{header(":method", "PUT"), header(":scheme", "https"), header(":authority", authority),
                           header(":path", path)};
  nghttp2_data_provider body{};
  body.read_callback = &Callbacks::read_upload;
  s->stream_id_ = nghttp2_submit_request(s->session_, nullptr, headers.data(), headers.size(), &body, nullptr);
  if (s->stream_id_ < 0) co_return std::tuple{nullptr, std::string("HTTP/2: request refused")};
  co_await s->flush();
  if (s->error_) co_return std::tuple{nullptr, "HTTP/2 request: " + s->error_.message()};
  co_return std::tuple{std::move(s), std::string()};
}

asio::awaitable<void> H2Stream::flush() {
  if (writing_) {
    flush_again_ = true;
    co_return;
  }
  writing_ = true;
  std::vector<std::uint8_t> out;
  do {
    flush_again_ = false;
    out.clear();
    for (;;) {
      const std::uint8_t* data = nullptr;
      const auto n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        error_ = protocol_error();
        break;
      }
      if (n == 0) break;
      out.insert(out.end(), data, data + n);
    }
    if (!out.empty() && !error_) {
      if (auto ec = co_await inner_->write(asio::buffer(out)); ec && !error_) error_ = ec;
    }
  } while (flush_again_ && !error_);
  writing_ = false;
  progress();
}

asio::awaitable<void> H2Stream::pump() {
  reading_ = true;
  std::array<std::uint8_t, 16384> chunk{};
  auto [ec, n] = co_await inner_->read_some(asio::buffer(chunk));
  reading_ = false;
  if (ec) {
    if (!error_ && !remote_done_) error_ = ec;
    remote_done_ = true;
  } else if (nghttp2_session_mem_recv(session_, chunk.data(), n) < 0) {
    error_ = protocol_error();
  }
  progress();
  if (!error_) co_await flush();  // settings acknowledgements, window updates
}

asio::awaitable<void> H2Stream::wait_for_progress() {
  progress_.expires_at(asio::steady_timer::time_point::max());
  co_await progress_.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::tuple<error_code, std::size_t>> H2Stream::read_some(asio::mutable_buffer buffer) {
  for (;;) {
    if (status_ != 0 && status_ != 200) co_return std::tuple{protocol_error(), std::size_t{0}};
    if (download_pos_ < download_.size()) {
      const auto n = std::min(buffer.size(), download_.size() - download_pos_);
      std::memcpy(buffer.data(), download_.data() + download_pos_, n);
      download_pos_ += n;
      if (download_pos_ == download_.size()) {
        download_.clear();
        download_pos_ = 0;
      }
      co_return std::tuple{error_code{}, n};
    }
    if (error_) co_return std::tuple{error_, std::size_t{0}};
    if (remote_done_) co_return std::tuple{error_code(asio::error::eof), std::size_t{0}};
    if (reading_) {
      co_await wait_for_progress();
    } else {
      co_await pump();
    }
  }
}

asio::awaitable<error_code> H2Stream::write(asio::const_buffer buffer) {
  if (error_) co_return error_;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.data());
  upload_.assign(bytes, bytes + buffer.size());
  upload_pos_ = 0;
  nghttp2_session_resume_data(session_, stream_id_);
  for (;;) {
    co_await flush();
    if (error_) co_return error_;
    if (upload_pos_ == upload_.size()) break;
    // Held back by flow control, or another flush is sending: wait for the
    // window to open, reading the connection when nobody else does.
    if (remote_done_) co_return error_code(asio::error::broken_pipe);
    if (reading_ || writing_) {
      co_await wait_for_progress();
    } else {
      co_await pump();
    }
  }
  upload_.clear();
  upload_pos_ = 0;
  co_return error_code{};
}

}  // namespace clash
