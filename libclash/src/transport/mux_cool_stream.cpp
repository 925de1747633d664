#include "transport/mux_cool_stream.hpp"

#include <algorithm>

namespace clash {

namespace {
constexpr std::uint16_t session_id = 1;
constexpr std::uint8_t status_new = 0x01;
constexpr std::uint8_t status_keep = 0x02;
constexpr std::uint8_t status_end = 0x03;
constexpr std::uint8_t option_data = 0x01;
constexpr std::size_t max_chunk = 0xffff;

void put16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::size_t get16(const std::uint8_t* p) { return static_cast<std::size_t>(p[0]) << 8 | p[1]; }
}  // namespace

MuxCoolStream::MuxCoolStream(std::unique_ptr<ProxyStream> inner) : FramedStream(std::move(inner)) {}

bool MuxCoolStream::encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
  do {
    const auto n = std::min(plain.size(), max_chunk);
    if (!opened_) {
      // The plugin server sends every sub-connection to its own upstream,
      // so the target here is only a placeholder, as plugin clients send it.
      opened_ = true;
      put16(out, 12);
      put16(out, session_id);
      out.insert(out.end(), {status_new, option_data, 0x01 /* TCP */, 0, 0 /* port */, 0x01 /* IPv4 */, 127, 0, 0, 1});
    } else {
      put16(out, 4);
      put16(out, session_id);
      out.insert(out.end(), {status_keep, option_data});
    }
    put16(out, n);
    out.insert(out.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
    plain = plain.subspan(n);
  } while (!plain.empty());
  return true;
}

proto::DecodeStatus MuxCoolStream::decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) {
  pending_.insert(pending_.end(), wire.begin(), wire.end());
  std::size_t pos = 0;
  while (!ended_) {
    const std::size_t avail = pending_.size() - pos;
    const auto* p = pending_.data() + pos;
    if (avail < 2) break;
    const auto meta = get16(p);
    if (meta < 4) return proto::DecodeStatus::invalid;
    if (avail < 2 + meta) break;
    const auto id = get16(p + 2);
    const auto status = p[4];
    const bool has_data = (p[5] & option_data) != 0;
    std::size_t frame = 2 + meta;
    std::size_t data_len = 0;
    if (has_data) {
      if (avail < frame + 2) break;
      data_len = get16(p + frame);
      frame += 2;
      if (avail < frame + data_len) break;
    }
    if (id == session_id && (status == status_new || status == status_keep))
      out.insert(out.end(), p + frame, p + frame + data_len);
    if (id == session_id && status == status_end) ended_ = true;
    pos += frame + data_len;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  return proto::DecodeStatus::ok;
}

}  // namespace clash
