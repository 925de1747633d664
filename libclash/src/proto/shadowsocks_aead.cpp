#include "proto/shadowsocks_aead.hpp"

#include "proto/byte_gather.hpp"

#include <algorithm>

#include "crypto/digest.hpp"

namespace clash::proto {

namespace {

constexpr std::size_t tag = crypto::aead_tag_size;

}  // namespace

std::optional<ShadowsocksMethod> parse_shadowsocks_method(std::string_view name) {
  if (name == "aes-128-gcm") return ShadowsocksMethod::aes_128_gcm;
  if (name == "aes-192-gcm") return ShadowsocksMethod::aes_192_gcm;
  if (name == "aes-256-gcm") return ShadowsocksMethod::aes_256_gcm;
  if (name == "chacha20-ietf-poly1305" || name == "chacha20-poly1305")
    return ShadowsocksMethod::chacha20_ietf_poly1305;
  if (name == "xchacha20-ietf-poly1305") return ShadowsocksMethod::xchacha20_ietf_poly1305;
  return std::nullopt;
}

crypto::AeadKind aead_kind(ShadowsocksMethod method) {
  switch (method) {
    case ShadowsocksMethod::aes_128_gcm: return crypto::AeadKind::aes_128_gcm;
    case ShadowsocksMethod::aes_192_gcm: return crypto::AeadKind::aes_192_gcm;
    case ShadowsocksMethod::aes_256_gcm: return crypto::AeadKind::aes_256_gcm;
    case ShadowsocksMethod::chacha20_ietf_poly1305: return crypto::AeadKind::chacha20_poly1305;
    case ShadowsocksMethod::xchacha20_ietf_poly1305: return crypto::AeadKind::xchacha20_poly1305;
  }
  return crypto::AeadKind::aes_256_gcm;
}

std::size_t key_size(ShadowsocksMethod method) { return crypto::key_size(aead_kind(method)); }

std::vector<std::uint8_t> shadowsocks_master_key(ShadowsocksMethod method, std::string_view password) {
  return crypto::evp_bytes_to_key(password, key_size(method));
}

std::vector<std::uint8_t> shadowsocks_subkey(std::span<const std::uint8_t> master_key,
                                             std::span<const std::uint8_t> salt) {
  std::vector<std::uint8_t> subkey(master_key.size());
  if (!crypto::hkdf_sha1(master_key, salt, crypto::as_bytes("ss-subkey"), subkey)) subkey.clear();
  return subkey;
}

void AeadNonce::increment() {
  for (std::size_t i = 0; i < size_; ++i)
    if (++value_[i] != 0) break;
}

namespace {

std::vector<std::uint8_t> random_salt(std::size_t n) {
  std::vector<std::uint8_t> salt(n);
  if (!crypto::random_bytes(salt)) salt.clear();
  return salt;
}

}  // namespace

ShadowsocksEncryptor::ShadowsocksEncryptor(ShadowsocksMethod method,
                                           std::span<const std::uint8_t> master_key)
    : ShadowsocksEncryptor(method, master_key, random_salt(key_size(method))) {}

ShadowsocksEncryptor::ShadowsocksEncryptor(ShadowsocksMethod method,
                                           std::span<const std::uint8_t> master_key,
                                           std::span<const std::uint8_t> salt)
    : salt_(salt.begin(), salt.end()),
      cipher_(aead_kind(method), salt.size() == key_size(method) && master_key.size() == key_size(method)
                                     ? shadowsocks_subkey(master_key, salt)
                                     : std::vector<std::uint8_t>{}),
      nonce_(crypto::nonce_size(aead_kind(method))) {}

std::size_t ShadowsocksEncryptor::max_sealed_size(std::size_t n) const {
  const std::size_t chunks = (n + shadowsocks_max_payload - 1) / shadowsocks_max_payload;
  return (salt_sent_ ? 0 : salt_.size()) + n + chunks * (2 + 2 * tag);
}

std::size_t ShadowsocksEncryptor::seal(std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  if (!cipher_.valid()) return 0;
  std::uint8_t* at = out;
  if (!salt_sent_) {
    at = std::copy(salt_.begin(), salt_.end(), at);
    salt_sent_ = true;
  }
  while (!plaintext.empty()) {
    const std::size_t n = std::min(plaintext.size(), shadowsocks_max_payload);
    const std::uint8_t len[2] = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    if (!cipher_.seal(nonce_.bytes(), {}, len, at)) return 0;
    nonce_.increment();
    at += 2 + tag;
    if (!cipher_.seal(nonce_.bytes(), {}, plaintext.first(n), at)) return 0;
    nonce_.increment();
    at += n + tag;
    plaintext = plaintext.subspan(n);
  }
  return static_cast<std::size_t>(at - out);
}

bool ShadowsocksEncryptor::seal(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + max_sealed_size(plaintext.size()));
  const std::size_t n = seal(plaintext, out.data() + start);
  out.resize(start + n);
  return n > 0 || plaintext.empty();
}

ShadowsocksDecryptor::ShadowsocksDecryptor(ShadowsocksMethod method,
                                           std::span<const std::uint8_t> master_key)
    : method_(method), master_key_(master_key.begin(), master_key.end()), nonce_(crypto::nonce_size(aead_kind(method))) {
  if (master_key_.size() != key_size(method)) dead_ = true;
}

DecodeStatus ShadowsocksDecryptor::feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  return feed_appending(*this, data, out);
}

DecodeStatus ShadowsocksDecryptor::feed(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                        std::size_t& written) {
  written = 0;
  if (dead_) return DecodeStatus::invalid;
  bool produced = false;
  auto fail = [this] {
    dead_ = true;
    pending_.clear();
    return DecodeStatus::invalid;
  };
  if (!cipher_) {
    if (!gather(pending_, data, key_size(method_))) return DecodeStatus::incomplete;
    salt_ = std::move(pending_);
    pending_.clear();
    auto subkey = shadowsocks_subkey(master_key_, salt_);
    cipher_.emplace(aead_kind(method_), subkey);
    std::fill(subkey.begin(), subkey.end(), 0);
    if (!cipher_->valid()) return fail();
  }
  while (true) {
    const std::size_t want = payload_size_ == 0 ? 2 + tag : payload_size_ + tag;
    std::span<const std::uint8_t> sealed;
    if (pending_.empty() && data.size() >= want) {
      // The common case: a whole piece in the input, opened without a copy.
      sealed = data.first(want);
      data = data.subspan(want);
    } else {
      if (data.empty() && pending_.empty()) break;
      if (!gather(pending_, data, want)) break;
      sealed = pending_;
    }
    if (payload_size_ == 0) {
      std::uint8_t len[2];
      if (!cipher_->open(nonce_.bytes(), {}, sealed, len)) return fail();
      nonce_.increment();
      const std::size_t n = static_cast<std::size_t>(len[0] << 8 | len[1]);
      if (n == 0 || n > shadowsocks_max_payload) return fail();
      payload_size_ = n;
    } else {
      if (out.size() - written < payload_size_) return fail();
      if (!cipher_->open(nonce_.bytes(), {}, sealed, out.data() + written)) return fail();
      written += payload_size_;
      nonce_.increment();
      payload_size_ = 0;
      produced = true;
    }
    pending_.clear();
  }
  return produced ? DecodeStatus::ok : DecodeStatus::incomplete;
}

bool seal_shadowsocks_packet(ShadowsocksMethod method, std::span<const std::uint8_t> master_key,
                             std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out,
                             std::span<const std::uint8_t> salt) {
  const std::size_t size = key_size(method);
  std::vector<std::uint8_t> own;
  if (salt.empty()) {
    own = random_salt(size);
    salt = own;
  }
  if (salt.size() != size || master_key.size() != size) return false;
  crypto::AeadCipher cipher(aead_kind(method), shadowsocks_subkey(master_key, salt));
  const std::size_t start = out.size();
  out.insert(out.end(), salt.begin(), salt.end());
  out.resize(start + size + payload.size() + tag);
  const AeadNonce zero(crypto::nonce_size(aead_kind(method)));
  if (!cipher.seal(zero.bytes(), {}, payload, out.data() + start + size)) {
    out.resize(start);
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> open_shadowsocks_packet(
    ShadowsocksMethod method, std::span<const std::uint8_t> master_key,
    std::span<const std::uint8_t> packet) {
  const std::size_t size = key_size(method);
  if (packet.size() < size + tag || master_key.size() != size) return std::nullopt;
  crypto::AeadCipher cipher(aead_kind(method), shadowsocks_subkey(master_key, packet.first(size)));
  std::vector<std::uint8_t> payload(packet.size() - size - tag);
  const AeadNonce zero(crypto::nonce_size(aead_kind(method)));
  if (!cipher.open(zero.bytes(), {}, packet.subspan(size), payload.data())) return std::nullopt;
  return payload;
}

}  // namespace clash::proto
