#include "proto/vmess_aead.hpp"

#include "proto/byte_gather.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "crypto/aes_block.hpp"
#include "crypto/digest.hpp"
#include "proto/port_first_address.hpp"

namespace clash::proto {

namespace {

using crypto::as_bytes;
constexpr std::size_t tag = crypto::aead_tag_size;

// The KDF nests HMACs: each path element keys an HMAC whose hash is the HMAC
// one level down, the innermost hash being SHA-256.
class NestedHash {
 public:
  virtual ~NestedHash() = default;
  virtual void update(std::span<const std::uint8_t> data) = 0;
  virtual std::array<std::uint8_t, 32> digest() = 0;
};
using HashFactory = std::function<std::unique_ptr<NestedHash>()>;

class Sha256Hash final : public NestedHash {
 public:
  Sha256Hash() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256Hash() override { EVP_MD_CTX_free(ctx_); }
  Sha256Hash(const Sha256Hash&) = delete;
  Sha256Hash& operator=(const Sha256Hash&) = delete;
  void update(std::span<const std::uint8_t> data) override { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
  std::array<std::uint8_t, 32> digest() override {
    std::array<std::uint8_t, 32> out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &n);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

class HmacHash final : public NestedHash {
 public:
  HmacHash(const HashFactory& base, std::span<const std::uint8_t> key) : inner_(base()), outer_(base()) {
    std::array<std::uint8_t, 64> block{};
    if (key.size() > block.size()) {
      auto h = base();
      h->update(key);
      const auto d = h->digest();
      std::copy(d.begin(), d.end(), block.begin());
    } else {
      std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, 64> pad{};
    for (std::size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    inner_->update(pad);
    for (std::size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
    outer_->update(pad);
  }
  void update(std::span<const std::uint8_t> data) override { inner_->update(data); }
  std::array<std::uint8_t, 32> digest() override {
    const auto in = inner_->digest();
    outer_->update(in);
    return outer_->digest();
  }

 private:
  std::unique_ptr<NestedHash> inner_;
  std::unique_ptr<NestedHash> outer_;
};

std::array<std::uint8_t, 16> kdf16(std::span<const std::uint8_t> key,
                                   std::initializer_list<std::span<const std::uint8_t>> path) {
  const auto full = vmess_kdf(key, path);
  std::array<std::uint8_t, 16> out{};
  std::copy_n(full.begin(), 16, out.begin());
  return out;
}

std::array<std::uint8_t, 12> kdf12(std::span<const std::uint8_t> key,
                                   std::initializer_list<std::span<const std::uint8_t>> path) {
  const auto full = vmess_kdf(key, path);
  std::array<std::uint8_t, 12> out{};
  std::copy_n(full.begin(), 12, out.begin());
  return out;
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

struct BodyKeys {
  std::array<std::uint8_t, 16> key;
  std::array<std::uint8_t, 16> iv;
};

BodyKeys body_keys(const VmessRequestHeader& h, VmessDirection d) {
  if (d == VmessDirection::request) return {h.body_key, h.body_iv};
  BodyKeys k{};
  const auto key = crypto::sha256(h.body_key);
  const auto iv = crypto::sha256(h.body_iv);
  std::copy_n(key.begin(), 16, k.key.begin());
  std::copy_n(iv.begin(), 16, k.iv.begin());
  return k;
}

std::optional<crypto::AeadCipher> body_cipher(VmessSecurity s, const std::array<std::uint8_t, 16>& key) {
  if (s == VmessSecurity::aes_128_gcm) return crypto::AeadCipher(crypto::AeadKind::aes_128_gcm, key);
  if (s == VmessSecurity::chacha20_poly1305) {
    std::array<std::uint8_t, 32> k{};
    const auto a = crypto::md5(key);
    const auto b = crypto::md5(a);
    std::copy(a.begin(), a.end(), k.begin());
    std::copy(b.begin(), b.end(), k.begin() + 16);
    return crypto::AeadCipher(crypto::AeadKind::chacha20_poly1305, k);
  }
  return std::nullopt;
}

void set_count(std::array<std::uint8_t, 12>& nonce, std::uint16_t count) {
  nonce[0] = static_cast<std::uint8_t>(count >> 8);
  nonce[1] = static_cast<std::uint8_t>(count);
}

bool chunked(std::uint8_t options) { return (options & vmess_option::chunk_stream) != 0; }
bool masked(std::uint8_t options) { return chunked(options) && (options & vmess_option::chunk_masking) != 0; }
// Padding rides on masking, and peers leave it out of unencrypted bodies.
bool padded(std::uint8_t options, VmessSecurity security) {
  return masked(options) && (options & vmess_option::global_padding) != 0 && security != VmessSecurity::none;
}

}  // namespace

std::optional<VmessSecurity> parse_vmess_cipher(std::string_view name) {
  if (name == "auto" || name == "aes-128-gcm") return VmessSecurity::aes_128_gcm;
  if (name == "chacha20-poly1305") return VmessSecurity::chacha20_poly1305;
  if (name == "none" || name == "zero") return VmessSecurity::none;
  return std::nullopt;
}

std::uint8_t vmess_options(std::string_view cipher_name) {
  if (cipher_name == "zero") return 0;
  return vmess_option::chunk_stream | vmess_option::chunk_masking;
}

std::optional<VmessId> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  VmessId id{};
  std::size_t n = 0;
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      id[n++] = static_cast<std::uint8_t>(high << 4 | v);
      high = -1;
    }
  }
  return id;
}

std::array<std::uint8_t, 16> vmess_cmd_key(const VmessId& id) {
  std::vector<std::uint8_t> in(id.begin(), id.end());
  const std::string_view salt = "c48619fe-8f02-49e0-b9e9-edf763e17e21";
  in.insert(in.end(), salt.begin(), salt.end());
  return crypto::md5(in);
}

std::array<std::uint8_t, 32> vmess_kdf(std::span<const std::uint8_t> key,
                                       std::initializer_list<std::span<const std::uint8_t>> path) {
  HashFactory factory = [] { return std::make_unique<Sha256Hash>(); };
  auto wrap = [&factory](std::span<const std::uint8_t> k) {
    factory = [base = factory, k = std::vector<std::uint8_t>(k.begin(), k.end())] {
      return std::make_unique<HmacHash>(base, k);
    };
  };
  wrap(as_bytes("VMess AEAD KDF"));
  for (const auto& p : path) wrap(p);
  auto h = factory();
  h->update(key);
  return h->digest();
}

VmessRequestHeader VmessRequestHeader::random(const SocksAddress& target, VmessSecurity security, Command command,
                                              std::uint8_t options) {
  VmessRequestHeader h;
  crypto::random_bytes(h.body_iv);
  crypto::random_bytes(h.body_key);
  std::array<std::uint8_t, 2> r{};
  crypto::random_bytes(r);
  h.response_auth = r[0];
  h.padding_size = r[1] & 0x0F;
  h.options = options;
  h.security = security;
  h.command = command;
  h.target = target;
  return h;
}

VmessSealInputs VmessSealInputs::random(std::uint64_t now, std::size_t padding_size) {
  VmessSealInputs in;
  in.timestamp = now;
  crypto::random_bytes(in.auth_random);
  crypto::random_bytes(in.connection_nonce);
  in.padding.resize(padding_size);
  crypto::random_bytes(in.padding);
  return in;
}

bool generate_vmess_request(const VmessId& id, const VmessRequestHeader& h, const VmessSealInputs& in,
                            std::vector<std::uint8_t>& out) {
  if (h.padding_size > 15 || in.padding.size() != h.padding_size) return false;
  std::vector<std::uint8_t> plain;
  plain.push_back(0x01);
  plain.insert(plain.end(), h.body_iv.begin(), h.body_iv.end());
  plain.insert(plain.end(), h.body_key.begin(), h.body_key.end());
  plain.push_back(h.response_auth);
  plain.push_back(h.options);
  plain.push_back(static_cast<std::uint8_t>(h.padding_size << 4 | static_cast<std::uint8_t>(h.security)));
  plain.push_back(0x00);
  plain.push_back(static_cast<std::uint8_t>(h.command));
  if (!encode_port_first(h.target, plain)) return false;
  plain.insert(plain.end(), in.padding.begin(), in.padding.end());
  std::uint8_t check[4];
  put_u32(check, crypto::fnv1a32(plain));
  plain.insert(plain.end(), check, check + 4);

  const auto cmd_key = vmess_cmd_key(id);
  std::array<std::uint8_t, 16> auth{};
  for (int i = 0; i < 8; ++i) auth[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(in.timestamp >> (56 - 8 * i));
  std::copy(in.auth_random.begin(), in.auth_random.end(), auth.begin() + 8);
  put_u32(auth.data() + 12, crypto::crc32(std::span(auth).first(12)));
  std::array<std::uint8_t, 16> auth_id{};
  crypto::AesBlock aes(kdf16(cmd_key, {as_bytes("AES Auth ID Encryption")}));
  if (!aes.encrypt(auth, auth_id)) return false;

  const std::span<const std::uint8_t> nonce = in.connection_nonce;
  crypto::AeadCipher len_cipher(crypto::AeadKind::aes_128_gcm,
                                kdf16(cmd_key, {as_bytes("VMess Header AEAD Key_Length"), auth_id, nonce}));
  crypto::AeadCipher head_cipher(crypto::AeadKind::aes_128_gcm,
                                 kdf16(cmd_key, {as_bytes("VMess Header AEAD Key"), auth_id, nonce}));
  const auto len_nonce = kdf12(cmd_key, {as_bytes("VMess Header AEAD Nonce_Length"), auth_id, nonce});
  const auto head_nonce = kdf12(cmd_key, {as_bytes("VMess Header AEAD Nonce"), auth_id, nonce});

  const std::size_t start = out.size();
  out.resize(start + 16 + 2 + tag + 8 + plain.size() + tag);
  std::uint8_t* at = out.data() + start;
  std::copy(auth_id.begin(), auth_id.end(), at);
  const std::uint8_t len[2] = {static_cast<std::uint8_t>(plain.size() >> 8), static_cast<std::uint8_t>(plain.size())};
  const bool ok = len_cipher.seal(len_nonce, auth_id, len, at + 16) &&
                  head_cipher.seal(head_nonce, auth_id, plain, at + 16 + 2 + tag + 8);
  std::copy(nonce.begin(), nonce.end(), at + 16 + 2 + tag);
  if (!ok) out.resize(start);
  return ok;
}

ParsedVmessRequest parse_vmess_request(const VmessId& id, std::span<const std::uint8_t> bytes, std::uint64_t now,
                                       std::uint64_t max_skew) {
  ParsedVmessRequest r;
  constexpr std::size_t fixed = 16 + 2 + tag + 8;
  if (bytes.size() < fixed) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  const auto cmd_key = vmess_cmd_key(id);
  std::array<std::uint8_t, 16> auth_id{}, auth{};
  std::copy_n(bytes.begin(), 16, auth_id.begin());
  crypto::AesBlock aes(kdf16(cmd_key, {as_bytes("AES Auth ID Encryption")}));
  if (!aes.decrypt(auth_id, auth)) return r;
  if (get_u32(auth.data() + 12) != crypto::crc32(std::span(auth).first(12))) return r;
  std::uint64_t ts = 0;
  for (int i = 0; i < 8; ++i) ts = ts << 8 | auth[static_cast<std::size_t>(i)];
  if ((ts > now ? ts - now : now - ts) > max_skew) return r;

  const auto nonce = bytes.subspan(16 + 2 + tag, 8);
  crypto::AeadCipher len_cipher(crypto::AeadKind::aes_128_gcm,
                                kdf16(cmd_key, {as_bytes("VMess Header AEAD Key_Length"), auth_id, nonce}));
  std::uint8_t len[2];
  if (!len_cipher.open(kdf12(cmd_key, {as_bytes("VMess Header AEAD Nonce_Length"), auth_id, nonce}), auth_id,
                       bytes.subspan(16, 2 + tag), len))
    return r;
  const std::size_t size = static_cast<std::size_t>(len[0] << 8 | len[1]);
  if (bytes.size() < fixed + size + tag) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  std::vector<std::uint8_t> plain(size);
  crypto::AeadCipher head_cipher(crypto::AeadKind::aes_128_gcm,
                                 kdf16(cmd_key, {as_bytes("VMess Header AEAD Key"), auth_id, nonce}));
  if (!head_cipher.open(kdf12(cmd_key, {as_bytes("VMess Header AEAD Nonce"), auth_id, nonce}), auth_id,
                        bytes.subspan(fixed, size + tag), plain.data()))
    return r;
  // version, iv, key, V, options, P|security, reserved, command
  constexpr std::size_t head = 1 + 16 + 16 + 1 + 1 + 1 + 1 + 1;
  if (size < head + 4 + 4 || plain[0] != 0x01) return r;
  if (get_u32(plain.data() + size - 4) != crypto::fnv1a32(std::span(plain).first(size - 4))) return r;
  auto& h = r.header;
  std::copy_n(plain.begin() + 1, 16, h.body_iv.begin());
  std::copy_n(plain.begin() + 17, 16, h.body_key.begin());
  h.response_auth = plain[33];
  h.options = plain[34];
  h.padding_size = plain[35] >> 4;
  const std::uint8_t sec = plain[35] & 0x0F;
  if (sec < 0x03 || sec > 0x05) return r;
  h.security = static_cast<VmessSecurity>(sec);
  if (plain[37] != 0x01 && plain[37] != 0x02) return r;
  h.command = static_cast<VmessRequestHeader::Command>(plain[37]);
  const auto address = decode_port_first(std::span(plain).subspan(head, size - 4 - head));
  if (address.status != DecodeStatus::ok) return r;
  h.target = address.address;
  if (head + address.consumed + h.padding_size + 4 != size) return r;
  r.timestamp = ts;
  r.consumed = fixed + size + tag;
  r.status = DecodeStatus::ok;
  return r;
}

namespace {

struct ResponseCiphers {
  crypto::AeadCipher len_cipher;
  std::array<std::uint8_t, 12> len_nonce;
  crypto::AeadCipher head_cipher;
  std::array<std::uint8_t, 12> head_nonce;
};

ResponseCiphers response_ciphers(const VmessRequestHeader& request) {
  const auto k = body_keys(request, VmessDirection::response);
  return {crypto::AeadCipher(crypto::AeadKind::aes_128_gcm, kdf16(k.key, {as_bytes("AEAD Resp Header Len Key")})),
          kdf12(k.iv, {as_bytes("AEAD Resp Header Len IV")}),
          crypto::AeadCipher(crypto::AeadKind::aes_128_gcm, kdf16(k.key, {as_bytes("AEAD Resp Header Key")})),
          kdf12(k.iv, {as_bytes("AEAD Resp Header IV")})};
}

}  // namespace

bool generate_vmess_response(const VmessRequestHeader& request, std::vector<std::uint8_t>& out) {
  auto c = response_ciphers(request);
  const std::uint8_t plain[4] = {request.response_auth, 0x00, 0x00, 0x00};
  const std::uint8_t len[2] = {0x00, sizeof plain};
  const std::size_t start = out.size();
  out.resize(start + 2 + tag + sizeof plain + tag);
  const bool ok = c.len_cipher.seal(c.len_nonce, {}, len, out.data() + start) &&
                  c.head_cipher.seal(c.head_nonce, {}, plain, out.data() + start + 2 + tag);
  if (!ok) out.resize(start);
  return ok;
}

ParsedVmessResponse parse_vmess_response(const VmessRequestHeader& request, std::span<const std::uint8_t> bytes) {
  ParsedVmessResponse r;
  if (bytes.size() < 2 + tag) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  auto c = response_ciphers(request);
  std::uint8_t len[2];
  if (!c.len_cipher.open(c.len_nonce, {}, bytes.first(2 + tag), len)) return r;
  const std::size_t size = static_cast<std::size_t>(len[0] << 8 | len[1]);
  if (size < 4) return r;
  if (bytes.size() < 2 + tag + size + tag) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  std::vector<std::uint8_t> plain(size);
  if (!c.head_cipher.open(c.head_nonce, {}, bytes.subspan(2 + tag, size + tag), plain.data())) return r;
  if (plain[0] != request.response_auth) return r;
  // plain[3] is the length of a command (dynamic ports), which is ignored.
  if (4 + static_cast<std::size_t>(plain[3]) > size) return r;
  r.consumed = 2 + tag + size + tag;
  r.status = DecodeStatus::ok;
  return r;
}

VmessBodyEncoder::VmessBodyEncoder(const VmessRequestHeader& header, VmessDirection direction)
    : security_(header.security), options_(header.options) {
  const auto k = body_keys(header, direction);
  cipher_ = body_cipher(security_, k.key);
  std::copy(k.iv.begin() + 2, k.iv.begin() + 12, nonce_.begin() + 2);
  if (masked(options_)) mask_.emplace(k.iv);
}

std::size_t VmessBodyEncoder::max_sealed_size(std::size_t n) const {
  if (!chunked(options_)) return n;
  const std::size_t per = vmess_max_chunk - tag - 64;
  const std::size_t chunks = (n + per - 1) / per;
  return n + chunks * (2 + tag + 63);
}

std::size_t VmessBodyEncoder::seal_chunk(std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  const std::size_t overhead = cipher_ ? tag : 0;
  std::size_t padding = 0;
  // The padding size is drawn before the length mask, on both sides.
  if (padded(options_, security_)) padding = mask_->next_u16() % 64;
  const std::size_t size = plaintext.size() + overhead + padding;
  std::uint16_t field = static_cast<std::uint16_t>(size);
  if (mask_) field ^= mask_->next_u16();
  out[0] = static_cast<std::uint8_t>(field >> 8);
  out[1] = static_cast<std::uint8_t>(field);
  if (cipher_) {
    set_count(nonce_, count_);
    if (!cipher_->seal(nonce_, {}, plaintext, out + 2)) return 0;
  } else if (!plaintext.empty()) {
    std::memcpy(out + 2, plaintext.data(), plaintext.size());
  }
  ++count_;
  if (padding > 0 && !crypto::random_bytes(std::span(out + 2 + size - padding, padding))) return 0;
  return 2 + size;
}

std::size_t VmessBodyEncoder::seal(std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  if (!chunked(options_)) {
    if (!plaintext.empty()) std::memcpy(out, plaintext.data(), plaintext.size());
    return plaintext.size();
  }
  if (security_ != VmessSecurity::none && !(cipher_ && cipher_->valid())) return 0;
  const std::size_t per = vmess_max_chunk - tag - 64;
  std::uint8_t* at = out;
  while (!plaintext.empty()) {
    const std::size_t n = std::min(plaintext.size(), per);
    const std::size_t w = seal_chunk(plaintext.first(n), at);
    if (w == 0) return 0;
    at += w;
    plaintext = plaintext.subspan(n);
  }
  return static_cast<std::size_t>(at - out);
}

bool VmessBodyEncoder::seal(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + max_sealed_size(plaintext.size()));
  const std::size_t n = seal(plaintext, out.data() + start);
  out.resize(start + n);
  return n > 0 || plaintext.empty();
}

bool VmessBodyEncoder::finish(std::vector<std::uint8_t>& out) {
  if (!chunked(options_)) return true;
  const std::size_t start = out.size();
  out.resize(start + 2 + tag + 64);
  const std::size_t n = seal_chunk({}, out.data() + start);
  out.resize(start + n);
  return n > 0;
}

VmessBodyDecoder::VmessBodyDecoder(const VmessRequestHeader& header, VmessDirection direction)
    : security_(header.security), options_(header.options) {
  const auto k = body_keys(header, direction);
  cipher_ = body_cipher(security_, k.key);
  std::copy(k.iv.begin() + 2, k.iv.begin() + 12, nonce_.begin() + 2);
  if (masked(options_)) mask_.emplace(k.iv);
  if (security_ != VmessSecurity::none && !(cipher_ && cipher_->valid())) dead_ = true;
}

DecodeStatus VmessBodyDecoder::feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  return feed_appending(*this, data, out);
}

DecodeStatus VmessBodyDecoder::feed(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                    std::size_t& written) {
  written = 0;
  if (dead_) return DecodeStatus::invalid;
  if (!chunked(options_)) {
    if (out.size() < data.size()) {
      dead_ = true;
      return DecodeStatus::invalid;
    }
    if (!data.empty()) std::memcpy(out.data(), data.data(), data.size());
    written = data.size();
    return data.empty() ? DecodeStatus::incomplete : DecodeStatus::ok;
  }
  const std::size_t overhead = cipher_ ? tag : 0;
  bool produced = false;
  while (!finished_) {
    const std::size_t want = chunk_size_ == 0 ? 2 : chunk_size_;
    std::span<const std::uint8_t> piece;
    if (pending_.empty() && data.size() >= want) {
      piece = data.first(want);
      data = data.subspan(want);
    } else {
      if (data.empty()) break;
      if (!gather(pending_, data, want)) break;
      piece = pending_;
    }
    if (chunk_size_ == 0) {
      padding_size_ = padded(options_, security_) ? mask_->next_u16() % 64 : 0;
      std::uint16_t size = static_cast<std::uint16_t>(piece[0] << 8 | piece[1]);
      if (mask_) size ^= mask_->next_u16();
      pending_.clear();
      if (size < overhead + padding_size_) {
        dead_ = true;
        return DecodeStatus::invalid;
      }
      if (size == overhead + padding_size_) {
        finished_ = true;  // the empty end chunk
        break;
      }
      chunk_size_ = size;
      continue;
    }
    const std::size_t body = chunk_size_ - padding_size_;
    if (out.size() - written < body - overhead) {
      dead_ = true;
      pending_.clear();
      return DecodeStatus::invalid;
    }
    if (cipher_) {
      set_count(nonce_, count_);
      if (!cipher_->open(nonce_, {}, piece.first(body), out.data() + written)) {
        dead_ = true;
        pending_.clear();
        return DecodeStatus::invalid;
      }
    } else if (body > 0) {
      std::memcpy(out.data() + written, piece.data(), body);
    }
    written += body - overhead;
    ++count_;
    chunk_size_ = 0;
    pending_.clear();
    produced = true;
  }
  return produced ? DecodeStatus::ok : DecodeStatus::incomplete;
}

}  // namespace clash::proto
