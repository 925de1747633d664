#pragma once

// A byte stream carried inside another one through a codec: what the relay
// writes is encoded before it goes out, what arrives is decoded before the
// relay reads it. Shadowsocks, VMess, VLESS and WebSocket are codecs over it.
// Reads and writes keep separate state, so the two relay directions may use
// one stream at once.

#include "proto/socks_address.hpp"
#include "transport/proxy_stream.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace clash {

class FramedStream : public ProxyStream {
 public:
  explicit FramedStream(std::unique_ptr<ProxyStream> inner, std::vector<std::uint8_t> received = {});
  ~FramedStream() override;

  asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<error_code> write(asio::const_buffer buffer) override;
  asio::awaitable<error_code> wait_readable() override;
  bool drained() override;
  void shutdown_send() override { inner_->shutdown_send(); }
  void close() override { inner_->close(); }

  // Sends bytes already encoded (a request header), unchanged.
  asio::awaitable<error_code> write_raw(std::span<const std::uint8_t> bytes);
  // Says bad_data through report when the peer's data fails to decode, and
  // silent when the stream ends after we sent data but before the peer sent
  // any: servers answer a wrong key by saying nothing.
  void report_faults(std::function<void(const std::string&)> report, std::string bad_data, std::string silent) {
    report_ = std::move(report);
    fault_message_ = std::move(bad_data);
    silent_message_ = std::move(silent);
  }
  // The request header went out through write(): only later writes count as payload.
  void header_sent() { sent_.reset(); }

 protected:
  // Appends the wire form of plain to out; false when it cannot be encoded.
  virtual bool encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) = 0;
  // Codecs that can encode straight into a caller's buffer give the most wire
  // bytes n bytes of plaintext may take; nullopt sends writes through encode.
  virtual std::optional<std::size_t> max_encoded(std::size_t) const { return std::nullopt; }
  // Writes the wire form of plain to out (max_encoded bytes) and returns its
  // length; 0 for a non-empty plain is a failure.
  virtual std::size_t encode_into(std::span<const std::uint8_t>, std::uint8_t*) { return 0; }
  // Appends the plaintext decoded from the next piece of wire bytes.
  virtual proto::DecodeStatus decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) = 0;
  // Codecs that can decode straight into the reader's buffer give the most
  // plaintext n wire bytes may yield; nullopt sends reads through a buffer here.
  virtual std::optional<std::size_t> max_decoded(std::size_t) const { return std::nullopt; }
  // Like decode, writing to out (max_decoded bytes) and its length to written.
  virtual proto::DecodeStatus decode_into(std::span<const std::uint8_t>, std::span<std::uint8_t>,
                                          std::size_t& written) {
    written = 0;
    return proto::DecodeStatus::invalid;
  }
  // The peer ended its side inside the protocol (a close frame, an end chunk).
  virtual bool ended() const { return false; }

 private:
  std::unique_ptr<ProxyStream> inner_;
  std::vector<std::uint8_t> received_;  // wire bytes read before this stream existed
  std::vector<std::uint8_t> wire_in_;
  std::vector<std::uint8_t> plain_;
  std::size_t plain_pos_ = 0;
  std::vector<std::uint8_t> wire_out_;
  bool dead_ = false;
  std::function<void(const std::string&)> report_;
  std::string fault_message_;
  std::string silent_message_;
  // Set by the first payload write after the request header.
  std::optional<std::chrono::steady_clock::time_point> sent_;
  bool answered_ = false;  // the peer's bytes came in

  void fail();
};

}  // namespace clash
