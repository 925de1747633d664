#pragma once

// SHAKE128 (FIPS 202) as an endless output stream. OpenSSL 3.0 can only
// squeeze once, while length masks need two bytes per chunk for the whole
// life of a connection, so the sponge is our own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace clash::crypto {

class Shake128 {
 public:
  // Absorbs the whole seed; output starts at once.
  explicit Shake128(std::span<const std::uint8_t> seed);

  void squeeze(std::span<std::uint8_t> out);
  std::uint16_t next_u16();  // two output bytes, big-endian

 private:
  static constexpr std::size_t rate = 168;
  void permute();
  std::array<std::uint64_t, 25> state_{};
  std::array<std::uint8_t, rate> block_{};
  std::size_t offset_ = rate;  // read position in block_
};

}  // namespace clash::crypto
