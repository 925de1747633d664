#include "proto/shadowsocks_2022.hpp"

#include "proto/byte_gather.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "crypto/aes_block.hpp"
#include "crypto/blake3.hpp"
#include "crypto/digest.hpp"

namespace clash::proto {

namespace {

constexpr std::size_t tag = crypto::aead_tag_size;
constexpr std::uint8_t client_stream = 0, server_stream = 1;

crypto::AeadKind kind_of(Ss2022Method m) {
  switch (m) {
    case Ss2022Method::blake3_aes_128_gcm: return crypto::AeadKind::aes_128_gcm;
    case Ss2022Method::blake3_aes_256_gcm: return crypto::AeadKind::aes_256_gcm;
    case Ss2022Method::blake3_chacha20_poly1305: return crypto::AeadKind::chacha20_poly1305;
  }
  return crypto::AeadKind::aes_256_gcm;
}

std::vector<std::uint8_t> session_subkey(std::span<const std::uint8_t> psk, std::span<const std::uint8_t> salt) {
  std::vector<std::uint8_t> material(psk.begin(), psk.end());
  material.insert(material.end(), salt.begin(), salt.end());
  std::vector<std::uint8_t> key(psk.size());
  crypto::blake3_derive_key("shadowsocks 2022 session subkey", material, key);
  std::fill(material.begin(), material.end(), 0);
  return key;
}

crypto::AeadCipher session_cipher(Ss2022Method m, std::span<const std::uint8_t> psk,
                                  std::span<const std::uint8_t> salt) {
  if (psk.size() != key_size(m) || salt.size() != key_size(m)) return crypto::AeadCipher(kind_of(m), {});
  auto key = session_subkey(psk, salt);
  crypto::AeadCipher c(kind_of(m), key);
  std::fill(key.begin(), key.end(), 0);
  return c;
}

void put16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

bool within_skew(std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) <= ss2022_max_time_skew; }

}  // namespace

std::optional<Ss2022Method> parse_ss2022_method(std::string_view name) {
  if (name == "2022-blake3-aes-128-gcm") return Ss2022Method::blake3_aes_128_gcm;
  if (name == "2022-blake3-aes-256-gcm") return Ss2022Method::blake3_aes_256_gcm;
  if (name == "2022-blake3-chacha20-poly1305") return Ss2022Method::blake3_chacha20_poly1305;
  return std::nullopt;
}

std::size_t key_size(Ss2022Method method) { return crypto::key_size(kind_of(method)); }

std::optional<std::vector<std::uint8_t>> decode_ss2022_psk(Ss2022Method method, std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 64) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes of '=' padding as decoded zeros.
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  out.resize(size);
  if (out.size() != key_size(method)) return std::nullopt;
  return out;
}

std::optional<std::vector<std::vector<std::uint8_t>>> decode_ss2022_psk_list(Ss2022Method method,
                                                                             std::string_view text) {
  std::vector<std::vector<std::uint8_t>> keys;
  while (true) {
    const auto colon = text.find(':');
    auto key = decode_ss2022_psk(method, text.substr(0, colon));
    if (!key) return std::nullopt;
    keys.push_back(std::move(*key));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return keys;
}

std::array<std::uint8_t, 16> identity_hash(std::span<const std::uint8_t> next_key) {
  std::array<std::uint8_t, 32> hash{};
  crypto::Blake3 h;
  h.update(next_key);
  h.finalize(hash);
  std::array<std::uint8_t, 16> half{};
  std::copy_n(hash.begin(), half.size(), half.begin());
  return half;
}

UnixClock system_unix_clock() {
  return [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
}

SaltReplayFilter::SaltReplayFilter(UnixClock clock, std::uint64_t lifetime)
    : clock_(std::move(clock)), lifetime_(lifetime) {}

void SaltReplayFilter::expire(std::uint64_t now) {
  while (!order_.empty() && order_.front().first + lifetime_ <= now) {
    seen_.erase(order_.front().second);
    order_.pop_front();
  }
}

bool SaltReplayFilter::insert(std::span<const std::uint8_t> salt) {
  const std::uint64_t now = clock_();
  std::string key(salt.begin(), salt.end());
  std::lock_guard lock(mutex_);
  expire(now);
  if (!seen_.insert(key).second) return false;
  order_.emplace_back(now, std::move(key));
  return true;
}

std::size_t SaltReplayFilter::size() {
  std::lock_guard lock(mutex_);
  expire(clock_());
  return seen_.size();
}

Ss2022Encryptor::Ss2022Encryptor(Ss2022Method method, std::span<const std::uint8_t> psk,
                                 std::span<const std::uint8_t> salt, UnixClock clock)
    : salt_(salt.begin(), salt.end()), cipher_(kind_of(method), {}), clock_(std::move(clock)) {
  if (salt_.empty()) {
    salt_.resize(key_size(method));
    if (!crypto::random_bytes(salt_)) salt_.clear();
  }
  cipher_ = session_cipher(method, psk, salt_);
}

Ss2022Encryptor Ss2022Encryptor::request(Ss2022Method method, std::span<const std::uint8_t> psk,
                                         const SocksAddress& target, UnixClock clock,
                                         std::span<const std::uint8_t> salt,
                                         std::optional<std::vector<std::uint8_t>> padding) {
  Ss2022Encryptor e(method, psk, salt, std::move(clock));
  e.target_ = target;
  e.padding_ = std::move(padding);
  return e;
}

Ss2022Encryptor Ss2022Encryptor::request(Ss2022Method method, const std::vector<std::vector<std::uint8_t>>& psk_list,
                                         const SocksAddress& target, UnixClock clock,
                                         std::span<const std::uint8_t> salt,
                                         std::optional<std::vector<std::uint8_t>> padding) {
  static const std::vector<std::uint8_t> none;
  auto e = request(method, psk_list.empty() ? none : psk_list.back(), target, std::move(clock), salt,
                   std::move(padding));
  // Each identity key seals the first half of the next key's hash, under a
  // subkey bound to this stream's salt.
  for (std::size_t i = 0; i + 1 < psk_list.size() && e.valid(); ++i) {
    std::vector<std::uint8_t> material = psk_list[i];
    material.insert(material.end(), e.salt_.begin(), e.salt_.end());
    std::vector<std::uint8_t> subkey(psk_list[i].size());
    crypto::blake3_derive_key("shadowsocks 2022 identity subkey", material, subkey);
    std::array<std::uint8_t, 16> sealed{};
    crypto::AesBlock block(subkey);
    if (psk_list[i].size() != key_size(method) || !block.encrypt(identity_hash(psk_list[i + 1]), sealed)) {
      e.cipher_ = crypto::AeadCipher(kind_of(method), {});
      break;
    }
    e.identity_headers_.insert(e.identity_headers_.end(), sealed.begin(), sealed.end());
    std::fill(subkey.begin(), subkey.end(), 0);
  }
  return e;
}

Ss2022Encryptor Ss2022Encryptor::response(Ss2022Method method, std::span<const std::uint8_t> psk,
                                          std::span<const std::uint8_t> request_salt, UnixClock clock,
                                          std::span<const std::uint8_t> salt) {
  Ss2022Encryptor e(method, psk, salt, std::move(clock));
  e.is_request_ = false;
  e.request_salt_.assign(request_salt.begin(), request_salt.end());
  return e;
}

bool Ss2022Encryptor::seal_piece(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + plain.size() + tag);
  if (!cipher_.seal(nonce_.bytes(), {}, plain, out.data() + start)) {
    out.resize(start);
    return false;
  }
  nonce_.increment();
  return true;
}

bool Ss2022Encryptor::seal_chunks(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  while (!payload.empty()) {
    const std::size_t n = std::min(payload.size(), ss2022_max_payload);
    const std::uint8_t len[2] = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    if (!seal_piece(len, out) || !seal_piece(payload.first(n), out)) return false;
    payload = payload.subspan(n);
  }
  return true;
}

bool Ss2022Encryptor::seal(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  if (!cipher_.valid()) return false;
  if (header_sent_) return seal_chunks(payload, out);
  if (!is_request_ && payload.empty()) return true;

  out.insert(out.end(), salt_.begin(), salt_.end());
  out.insert(out.end(), identity_headers_.begin(), identity_headers_.end());
  std::vector<std::uint8_t> fixed;
  fixed.push_back(is_request_ ? client_stream : server_stream);
  put64(fixed, clock_());
  if (is_request_) {
    std::vector<std::uint8_t> variable;
    if (!encode(target_, variable)) return false;
    std::vector<std::uint8_t> padding;
    if (padding_) {
      padding = *padding_;
    } else if (payload.empty()) {
      std::uint8_t r[2];
      crypto::random_bytes(r);
      padding.resize(1 + (static_cast<std::size_t>(r[0] << 8 | r[1]) % ss2022_max_padding));
      crypto::random_bytes(padding);
    }
    if (padding.size() > ss2022_max_padding) return false;
    put16(variable, padding.size());
    variable.insert(variable.end(), padding.begin(), padding.end());
    // As much payload as the 16-bit header length allows rides in the header.
    const std::size_t inline_size = std::min(payload.size(), ss2022_max_payload - variable.size());
    variable.insert(variable.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(inline_size));
    put16(fixed, variable.size());
    if (!seal_piece(fixed, out) || !seal_piece(variable, out)) return false;
    header_sent_ = true;
    return seal_chunks(payload.subspan(inline_size), out);
  }
  fixed.insert(fixed.end(), request_salt_.begin(), request_salt_.end());
  const std::size_t first = std::min(payload.size(), ss2022_max_payload);
  put16(fixed, first);
  if (!seal_piece(fixed, out) || !seal_piece(payload.first(first), out)) return false;
  header_sent_ = true;
  return seal_chunks(payload.subspan(first), out);
}

Ss2022Decryptor::Ss2022Decryptor(Ss2022Method method, std::span<const std::uint8_t> psk, UnixClock clock,
                                 SaltReplayFilter* filter)
    : method_(method), psk_(psk.begin(), psk.end()), clock_(std::move(clock)), filter_(filter) {
  if (psk_.size() != key_size(method)) error_ = Ss2022Error::bad_key;
}

Ss2022Decryptor Ss2022Decryptor::request_reader(Ss2022Method method, std::span<const std::uint8_t> psk,
                                                UnixClock clock, SaltReplayFilter* filter) {
  return Ss2022Decryptor(method, psk, std::move(clock), filter);
}

Ss2022Decryptor Ss2022Decryptor::response_reader(Ss2022Method method, std::span<const std::uint8_t> psk,
                                                 std::span<const std::uint8_t> request_salt, UnixClock clock,
                                                 SaltReplayFilter* filter) {
  Ss2022Decryptor d(method, psk, std::move(clock), filter);
  d.is_request_ = false;
  d.request_salt_.assign(request_salt.begin(), request_salt.end());
  return d;
}

DecodeStatus Ss2022Decryptor::fail(Ss2022Error e) {
  error_ = e;
  pending_.clear();
  return DecodeStatus::invalid;
}

std::size_t Ss2022Decryptor::want() const {
  const std::size_t salt = key_size(method_);
  switch (stage_) {
    case Stage::salt: return salt;
    case Stage::fixed_header: return (is_request_ ? 1 + 8 + 2 : 1 + 8 + salt + 2) + tag;
    case Stage::length: return 2 + tag;
    case Stage::variable_header:
    case Stage::payload: return next_size_ + tag;
  }
  return 0;
}

// Handles one complete piece for the current stage.
bool Ss2022Decryptor::handle(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& out) {
  if (stage_ == Stage::salt) {
    salt_.assign(piece.begin(), piece.end());
    cipher_.emplace(session_cipher(method_, psk_, piece));
    stage_ = Stage::fixed_header;
    return true;
  }
  const std::size_t size = piece.size() - tag;
  std::uint8_t* dest;
  std::size_t start = 0;
  if (stage_ == Stage::payload) {
    start = out.size();
    out.resize(start + size);
    dest = out.data() + start;
  } else {
    plain_.resize(size);
    dest = plain_.data();
  }
  if (!cipher_->open(nonce_.bytes(), {}, piece, dest)) {
    if (stage_ == Stage::payload) out.resize(start);
    return fail(Ss2022Error::bad_tag), false;
  }
  nonce_.increment();
  switch (stage_) {
    case Stage::fixed_header: {
      if (plain_[0] != (is_request_ ? client_stream : server_stream)) return fail(Ss2022Error::wrong_type), false;
      if (!within_skew(get64(plain_.data() + 1), clock_())) return fail(Ss2022Error::stale_timestamp), false;
      // Only a salt that came with a fresh, authentic header is remembered.
      if (filter_ && !filter_->insert(salt_)) return fail(Ss2022Error::replayed_salt), false;
      std::size_t at = 9;
      if (!is_request_) {
        if (!std::equal(request_salt_.begin(), request_salt_.end(), plain_.begin() + 9,
                        plain_.begin() + 9 + static_cast<std::ptrdiff_t>(key_size(method_))) ||
            request_salt_.size() != key_size(method_))
          return fail(Ss2022Error::salt_mismatch), false;
        at += key_size(method_);
      }
      next_size_ = static_cast<std::size_t>(plain_[at] << 8 | plain_[at + 1]);
      if (next_size_ == 0) return fail(Ss2022Error::bad_header), false;
      stage_ = is_request_ ? Stage::variable_header : Stage::payload;
      return true;
    }
    case Stage::variable_header: {
      const auto address = decode(plain_);
      if (address.status != DecodeStatus::ok) return fail(Ss2022Error::bad_header), false;
      std::size_t at = address.consumed;
      if (plain_.size() < at + 2) return fail(Ss2022Error::bad_header), false;
      const std::size_t padding = static_cast<std::size_t>(plain_[at] << 8 | plain_[at + 1]);
      at += 2;
      if (padding > ss2022_max_padding || plain_.size() < at + padding) return fail(Ss2022Error::bad_header), false;
      at += padding;
      // A header with neither padding nor payload has a telltale size.
      if (padding == 0 && at == plain_.size()) return fail(Ss2022Error::bad_header), false;
      target_ = address.address;
      out.insert(out.end(), plain_.begin() + static_cast<std::ptrdiff_t>(at), plain_.end());
      stage_ = Stage::length;
      return true;
    }
    case Stage::length:
      next_size_ = static_cast<std::size_t>(plain_[0] << 8 | plain_[1]);
      if (next_size_ == 0) return fail(Ss2022Error::bad_header), false;
      stage_ = Stage::payload;
      return true;
    case Stage::payload:
      stage_ = Stage::length;
      return true;
    case Stage::salt: break;
  }
  return true;
}

DecodeStatus Ss2022Decryptor::feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  if (error_ != Ss2022Error::none) return DecodeStatus::invalid;
  const std::size_t before = out.size();
  while (true) {
    const std::size_t w = want();
    std::span<const std::uint8_t> piece;
    if (pending_.empty() && data.size() >= w) {
      piece = data.first(w);
      data = data.subspan(w);
    } else {
      if (data.empty()) break;
      if (!gather(pending_, data, w)) break;
      piece = pending_;
    }
    // pending_ may back piece; it is cleared only after the piece is used.
    const bool ok = handle(piece, out);
    pending_.clear();
    if (!ok) return DecodeStatus::invalid;
  }
  return out.size() > before ? DecodeStatus::ok : DecodeStatus::incomplete;
}

}  // namespace clash::proto
