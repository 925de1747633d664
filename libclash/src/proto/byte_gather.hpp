#pragma once

#include "proto/socks_address.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace clash::proto {

// Moves bytes from the front of data into pending until it holds want bytes;
// true once it does. Stream decoders gather each fixed-size piece this way
// however the network cut it.
inline bool gather(std::vector<std::uint8_t>& pending, std::span<const std::uint8_t>& data, std::size_t want) {
  const std::size_t n = std::min(want - pending.size(), data.size());
  pending.insert(pending.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  data = data.subspan(n);
  return pending.size() == want;
}

// A decoder's feed into a growing vector, through its feed into a span: out
// grows by the most the input can yield and is trimmed to what was written.
template <class Decoder>
DecodeStatus feed_appending(Decoder& decoder, std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + decoder.max_plain_size(data.size()));
  std::size_t written = 0;
  const DecodeStatus status = decoder.feed(data, std::span(out).subspan(start), written);
  out.resize(start + written);
  return status;
}

}  // namespace clash::proto
