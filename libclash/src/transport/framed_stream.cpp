#include "transport/framed_stream.hpp"

#include "runtime/buffer_pool.hpp"

#include <algorithm>
#include <cstring>

namespace clash {

namespace {
// Large reads let one call open many chunks; the relay reads with 256 KiB.
constexpr std::size_t read_size = 128 * 1024;
static_assert(read_size <= PooledBuffer::size);
// A follow-up read smaller than this is not worth its system call.
constexpr std::size_t min_follow_up = 16 * 1024;
}  // namespace

FramedStream::FramedStream(std::unique_ptr<ProxyStream> inner, std::vector<std::uint8_t> received)
    : inner_(std::move(inner)), received_(std::move(received)) {}

// A client giving up at once is no sign of a bad key; a request left
// unanswered for this long is.
constexpr auto silence_worth_reporting = std::chrono::seconds(2);

FramedStream::~FramedStream() {
  if (!report_ || !sent_ || answered_ || dead_ || silent_message_.empty()) return;
  if (std::chrono::steady_clock::now() - *sent_ >= silence_worth_reporting) report_(silent_message_);
}

asio::awaitable<std::tuple<error_code, std::size_t>> FramedStream::read_some(asio::mutable_buffer buffer) {
  while (plain_pos_ == plain_.size()) {
    if (dead_) co_return std::tuple{error_code(asio::error::connection_aborted), std::size_t{0}};
    if (ended()) co_return std::tuple{error_code(asio::error::eof), std::size_t{0}};
    plain_.clear();
    plain_pos_ = 0;
    // A reader's buffer that can take a whole read's plaintext gets it without a copy.
    const auto most = max_decoded(read_size);
    const bool direct = received_.empty() && most && *most <= buffer.size();
    std::span<const std::uint8_t> wire;
    PooledBuffer chunk;  // held only while a read is decoded, so idle streams hold none
    if (!received_.empty()) {
      wire_in_ = std::move(received_);
      received_.clear();
      wire = wire_in_;
    } else {
      chunk = PooledBuffer::acquire();
      auto [ec, n] = co_await inner_->read_some(asio::buffer(chunk.data(), read_size));
      if (ec) co_return std::tuple{ec, std::size_t{0}};
      answered_ = answered_ || n > 0;
      wire = std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), n);
    }
    if (direct) {
      const auto out = std::span(static_cast<std::uint8_t*>(buffer.data()), buffer.size());
      std::size_t written = 0;
      auto status = decode_into(wire, out, written);
      // Bytes that came in while these were decoded go out with them: fewer,
      // larger writes to the reader. Once, so the reader is not kept waiting.
      if (status != proto::DecodeStatus::invalid && written > 0) {
        const std::size_t room = buffer.size() - written;
        const std::size_t held = *max_decoded(0);
        if (chunk && room > held + min_follow_up) {
          const std::size_t more_size = std::min(read_size, room - held);
          const std::size_t more = inner_->read_ready(asio::buffer(chunk.data(), more_size));
          if (more > 0) {
            std::size_t extra = 0;
            status = decode_into(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), more),
                                 out.subspan(written), extra);
            written += extra;
          }
        }
      }
      if (status == proto::DecodeStatus::invalid) fail();
      else if (written > 0) co_return std::tuple{error_code{}, written};
      continue;
    }
    if (plain_.capacity() < read_size) plain_.reserve(read_size);
    if (decode(wire, plain_) == proto::DecodeStatus::invalid) fail();
  }
  const std::size_t n = std::min(buffer.size(), plain_.size() - plain_pos_);
  std::memcpy(buffer.data(), plain_.data() + plain_pos_, n);
  plain_pos_ += n;
  co_return std::tuple{error_code{}, n};
}

// Forged or garbled data (a wrong key looks like this): the stream is unusable.
void FramedStream::fail() {
  dead_ = true;
  plain_.clear();
  if (report_) report_(fault_message_);
}

asio::awaitable<error_code> FramedStream::write(asio::const_buffer buffer) {
  if (!sent_ && buffer.size() > 0) sent_ = std::chrono::steady_clock::now();
  auto plain = std::span(static_cast<const std::uint8_t*>(buffer.data()), buffer.size());
  if (max_encoded(0)) {
    // Into a pooled buffer, a slice at a time: no allocation, no zero-fill,
    // and nothing held between writes.
    constexpr std::size_t slice = PooledBuffer::size - 16 * 1024;
    PooledBuffer out = PooledBuffer::acquire();
    do {
      const auto piece = plain.first(std::min(plain.size(), slice));
      plain = plain.subspan(piece.size());
      const auto most = max_encoded(piece.size());
      if (!most || *most > PooledBuffer::size) co_return asio::error::invalid_argument;
      auto* at = reinterpret_cast<std::uint8_t*>(out.data());
      const std::size_t n = encode_into(piece, at);
      if (n == 0 && !piece.empty()) co_return asio::error::invalid_argument;
      if (n == 0) continue;
      if (auto ec = co_await inner_->write(asio::buffer(at, n)); ec) co_return ec;
    } while (!plain.empty());
    co_return error_code{};
  }
  wire_out_.clear();
  if (!encode(plain, wire_out_)) co_return asio::error::invalid_argument;
  if (wire_out_.empty()) co_return error_code{};
  co_return co_await inner_->write(asio::buffer(wire_out_));
}

asio::awaitable<error_code> FramedStream::write_raw(std::span<const std::uint8_t> bytes) {
  co_return co_await inner_->write(asio::buffer(bytes.data(), bytes.size()));
}

asio::awaitable<error_code> FramedStream::wait_readable() {
  if (plain_pos_ < plain_.size() || !received_.empty() || dead_) co_return error_code{};
  co_return co_await inner_->wait_readable();
}

bool FramedStream::drained() {
  if (plain_pos_ != plain_.size() || !received_.empty() || !inner_->drained()) return false;
  // Idle: hand the read-side memory back until data flows again.
  plain_ = {};
  plain_pos_ = 0;
  wire_in_ = {};
  return true;
}

}  // namespace clash
