#include "crypto/shake128.hpp"

namespace clash::crypto {

namespace {

constexpr std::uint64_t round_constants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

constexpr int rotations[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                               25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

constexpr std::uint64_t rotl(std::uint64_t x, int n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

}  // namespace

Shake128::Shake128(std::span<const std::uint8_t> seed) {
  std::array<std::uint8_t, rate> pad{};
  std::size_t at = 0;
  auto absorb_block = [this](const std::uint8_t* b) {
    for (std::size_t i = 0; i < rate / 8; ++i) {
      std::uint64_t lane = 0;
      for (int k = 7; k >= 0; --k) lane = (lane << 8) | b[i * 8 + static_cast<std::size_t>(k)];
      state_[i] ^= lane;
    }
    permute();
  };
  while (seed.size() - at >= rate) {
    absorb_block(seed.data() + at);
    at += rate;
  }
  const std::size_t tail = seed.size() - at;
  for (std::size_t i = 0; i < tail; ++i) pad[i] = seed[at + i];
  pad[tail] ^= 0x1F;  // SHAKE domain bits and the first padding bit
  pad[rate - 1] ^= 0x80;
  absorb_block(pad.data());
  offset_ = rate;
}

void Shake128::permute() {
  auto& a = state_;
  for (std::uint64_t rc : round_constants) {
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    std::uint64_t b[25];
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y) b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], rotations[x + 5 * y]);
    for (int y = 0; y < 25; y += 5)
      for (int x = 0; x < 5; ++x) a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    a[0] ^= rc;
  }
}

void Shake128::squeeze(std::span<std::uint8_t> out) {
  for (auto& byte : out) {
    if (offset_ == rate) {
      for (std::size_t i = 0; i < rate / 8; ++i)
        for (int k = 0; k < 8; ++k)
          block_[i * 8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(state_[i] >> (8 * k));
      offset_ = 0;
    }
    byte = block_[offset_++];
    if (offset_ == rate) permute();
  }
}

std::uint16_t Shake128::next_u16() {
  std::uint8_t b[2];
  squeeze(b);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

}  // namespace clash::crypto
