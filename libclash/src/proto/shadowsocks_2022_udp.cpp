#include "proto/shadowsocks_2022_udp.hpp"

#include <algorithm>

#include "crypto/blake3.hpp"
#include "crypto/digest.hpp"

namespace clash::proto {

namespace {

constexpr std::size_t tag = crypto::aead_tag_size;
constexpr std::uint8_t client_packet = 0, server_packet = 1;

bool aes_method(Ss2022Method m) { return m != Ss2022Method::blake3_chacha20_poly1305; }

crypto::AeadKind kind_of(Ss2022Method m) {
  return m == Ss2022Method::blake3_aes_128_gcm ? crypto::AeadKind::aes_128_gcm : crypto::AeadKind::aes_256_gcm;
}

std::optional<crypto::AeadCipher> session_cipher(Ss2022Method m, std::span<const std::uint8_t> psk,
                                                 const Ss2022SessionId& id) {
  if (!aes_method(m)) return std::nullopt;
  std::vector<std::uint8_t> material(psk.begin(), psk.end());
  material.insert(material.end(), id.begin(), id.end());
  std::vector<std::uint8_t> key(psk.size());
  crypto::blake3_derive_key("shadowsocks 2022 session subkey", material, key);
  crypto::AeadCipher c(kind_of(m), key);
  std::fill(key.begin(), key.end(), 0);
  std::fill(material.begin(), material.end(), 0);
  return c;
}

void put64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

bool within_skew(std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) <= ss2022_max_time_skew; }

// The keys one side seals and opens with.
struct PacketKeys {
  Ss2022Method method;
  crypto::AesBlock& block;
  const crypto::XChaCha20Poly1305& xchacha;
};

// [separate header][sealed body] with AES, [nonce][sealed IDs and body] with ChaCha.
bool seal_packet(const PacketKeys& keys, std::optional<crypto::AeadCipher>& cipher, const Ss2022SessionId& session,
                 std::uint64_t packet_id, std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, 16> ids{};
  std::copy(session.begin(), session.end(), ids.begin());
  put64(ids.data() + 8, packet_id);
  const std::size_t start = out.size();
  if (!aes_method(keys.method)) {
    std::array<std::uint8_t, crypto::xchacha_nonce_size> nonce{};
    std::vector<std::uint8_t> plain(ids.begin(), ids.end());
    plain.insert(plain.end(), body.begin(), body.end());
    if (!crypto::random_bytes(nonce)) return false;
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.resize(start + nonce.size() + plain.size() + tag);
    if (!keys.xchacha.seal(nonce, {}, plain, out.data() + start + nonce.size())) {
      out.resize(start);
      return false;
    }
    return true;
  }
  out.resize(start + 16 + body.size() + tag);
  std::array<std::uint8_t, 16> sealed_ids{};
  if (!cipher || !keys.block.encrypt(ids, sealed_ids) ||
      !cipher->seal(std::span(ids).subspan(4), {}, body, out.data() + start + 16)) {
    out.resize(start);
    return false;
  }
  std::copy(sealed_ids.begin(), sealed_ids.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  return true;
}

struct Unwrapped {
  Ss2022SessionId session{};
  std::uint64_t packet_id = 0;
  std::vector<std::uint8_t> body;
};

// Opens a packet. find_cipher maps a session ID to its body cipher (AES).
template <typename FindCipher>
std::optional<Unwrapped> open_packet(const PacketKeys& keys, std::span<const std::uint8_t> packet,
                                     FindCipher find_cipher, Ss2022Error& error) {
  Unwrapped u;
  if (!aes_method(keys.method)) {
    constexpr std::size_t n = crypto::xchacha_nonce_size;
    if (packet.size() < n + 16 + tag) return error = Ss2022Error::bad_header, std::nullopt;
    std::vector<std::uint8_t> plain(packet.size() - n - tag);
    if (!keys.xchacha.open(packet.first(n), {}, packet.subspan(n), plain.data()))
      return error = Ss2022Error::bad_tag, std::nullopt;
    std::copy_n(plain.begin(), 8, u.session.begin());
    u.packet_id = get64(plain.data() + 8);
    u.body.assign(plain.begin() + 16, plain.end());
    return u;
  }
  if (packet.size() < 16 + tag) return error = Ss2022Error::bad_header, std::nullopt;
  std::array<std::uint8_t, 16> ids{};
  if (!keys.block.decrypt(std::span<const std::uint8_t, 16>(packet.data(), 16), ids))
    return error = Ss2022Error::bad_key, std::nullopt;
  std::copy_n(ids.begin(), 8, u.session.begin());
  u.packet_id = get64(ids.data() + 8);
  crypto::AeadCipher* cipher = find_cipher(u.session);
  const auto sealed = packet.subspan(16);
  u.body.resize(sealed.size() - tag);
  if (!cipher || !cipher->open(std::span(ids).subspan(4), {}, sealed, u.body.data()))
    return error = Ss2022Error::bad_tag, std::nullopt;
  return u;
}

// Reads [padding length][padding][address][payload] from the body tail.
std::optional<Ss2022Datagram> read_tail(std::span<const std::uint8_t> b) {
  if (b.size() < 2) return std::nullopt;
  const std::size_t padding = static_cast<std::size_t>(b[0] << 8 | b[1]);
  if (padding > ss2022_max_padding || b.size() < 2 + padding) return std::nullopt;
  const auto rest = b.subspan(2 + padding);
  const auto address = decode(rest);
  if (address.status != DecodeStatus::ok) return std::nullopt;
  Ss2022Datagram d;
  d.address = address.address;
  d.payload.assign(rest.begin() + static_cast<std::ptrdiff_t>(address.consumed), rest.end());
  return d;
}

}  // namespace

bool PacketIdWindow::accept(std::uint64_t id) {
  if (!started_ || id > newest_) {
    const std::uint64_t ahead = started_ ? id - newest_ : 0;
    if (ahead >= size()) seen_.reset();
    else seen_ <<= static_cast<std::size_t>(ahead);
    seen_.set(0);
    newest_ = id;
    started_ = true;
    return true;
  }
  const std::uint64_t behind = newest_ - id;
  if (behind >= size() || seen_.test(static_cast<std::size_t>(behind))) return false;
  seen_.set(static_cast<std::size_t>(behind));
  return true;
}

Ss2022UdpClient::Ss2022UdpClient(Ss2022Method method, std::span<const std::uint8_t> psk, UnixClock clock,
                                 std::optional<Ss2022SessionId> session_id)
    : method_(method), psk_(psk.begin(), psk.end()), clock_(std::move(clock)), block_(psk), xchacha_(psk) {
  if (psk.size() != key_size(method)) return;
  if (session_id) session_id_ = *session_id;
  else if (!crypto::random_bytes(session_id_)) return;
  cipher_ = session_cipher(method_, psk_, session_id_);
  valid_ = !aes_method(method) || cipher_->valid();
}

Ss2022UdpClient::Ss2022UdpClient(Ss2022Method method, const std::vector<std::vector<std::uint8_t>>& psk_list,
                                 UnixClock clock, std::optional<Ss2022SessionId> session_id)
    : Ss2022UdpClient(method, psk_list.empty() ? std::span<const std::uint8_t>() : std::span(psk_list.back()),
                      std::move(clock), session_id) {
  if (psk_list.size() < 2) return;
  // Identity headers are AES blocks: the ChaCha method has none.
  if (!aes_method(method)) valid_ = false;
  for (std::size_t i = 0; i + 1 < psk_list.size(); ++i) {
    if (psk_list[i].size() != key_size(method)) valid_ = false;
    identity_keys_.push_back({std::make_unique<crypto::AesBlock>(psk_list[i]), identity_hash(psk_list[i + 1])});
  }
}

bool Ss2022UdpClient::add_identity_headers(std::span<const std::uint8_t, 16> ids, std::vector<std::uint8_t>& out,
                                           std::size_t at) {
  std::vector<std::uint8_t> headers;
  for (auto& key : identity_keys_) {
    std::array<std::uint8_t, 16> plain{}, sealed{};
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = key.next_hash[i] ^ ids[i];
    if (!key.block->encrypt(plain, sealed)) return false;
    headers.insert(headers.end(), sealed.begin(), sealed.end());
  }
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), headers.begin(), headers.end());
  return true;
}

bool Ss2022UdpClient::seal(const SocksAddress& target, std::span<const std::uint8_t> payload,
                           std::vector<std::uint8_t>& out) {
  if (!valid_) return false;
  std::vector<std::uint8_t> body(1 + 8);
  body[0] = client_packet;
  put64(body.data() + 1, clock_());
  body.insert(body.end(), {0, 0});  // no padding
  if (!encode(target, body)) return false;
  body.insert(body.end(), payload.begin(), payload.end());
  const std::uint64_t packet_id = packet_id_++;
  if (identity_keys_.empty()) return seal_packet({method_, block_, xchacha_}, cipher_, session_id_, packet_id, body, out);
  const std::size_t start = out.size();
  if (!seal_packet({method_, *identity_keys_.front().block, xchacha_}, cipher_, session_id_, packet_id, body, out))
    return false;
  std::array<std::uint8_t, 16> ids{};
  std::copy(session_id_.begin(), session_id_.end(), ids.begin());
  put64(ids.data() + 8, packet_id);
  if (!add_identity_headers(ids, out, start + ids.size())) {
    out.resize(start);
    return false;
  }
  return true;
}

std::optional<Ss2022Datagram> Ss2022UdpClient::fail(Ss2022Error e) {
  error_ = e;
  return std::nullopt;
}

std::optional<Ss2022Datagram> Ss2022UdpClient::open(std::span<const std::uint8_t> packet) {
  error_ = Ss2022Error::none;
  if (!valid_) return fail(Ss2022Error::bad_key);
  const std::uint64_t now = clock_();
  std::optional<Remote> fresh;
  auto find = [&](const Ss2022SessionId& id) -> Remote* {
    if (current_ && current_->id == id) return &*current_;
    if (previous_ && previous_->id == id) return &*previous_;
    fresh.emplace(Remote{id, session_cipher(method_, psk_, id), {}, now});
    return &*fresh;
  };
  Remote* remote = nullptr;
  auto u = open_packet({method_, block_, xchacha_}, packet,
                       [&](const Ss2022SessionId& id) -> crypto::AeadCipher* {
                         remote = find(id);
                         return remote->cipher ? &*remote->cipher : nullptr;
                       },
                       error_);
  if (!u) return std::nullopt;
  if (!remote) remote = find(u->session);
  // A new server session is taken only once the one before last is quiet.
  if (fresh && current_ && previous_ && now - previous_->last_seen < 60) return fail(Ss2022Error::too_many_sessions);
  const auto& body = u->body;
  if (body.size() < 1 + 8 + 8 || body[0] != server_packet) return fail(Ss2022Error::wrong_type);
  if (!within_skew(get64(body.data() + 1), now)) return fail(Ss2022Error::stale_timestamp);
  if (!std::equal(session_id_.begin(), session_id_.end(), body.begin() + 9)) return fail(Ss2022Error::salt_mismatch);
  auto datagram = read_tail(std::span(body).subspan(17));
  if (!datagram) return fail(Ss2022Error::bad_header);
  if (!remote->window.accept(u->packet_id)) return fail(Ss2022Error::replayed_packet);
  remote->last_seen = now;
  if (fresh) {
    previous_ = std::move(current_);
    current_ = std::move(fresh);
  }
  return datagram;
}

Ss2022UdpServer::Ss2022UdpServer(Ss2022Method method, std::span<const std::uint8_t> psk, UnixClock clock)
    : method_(method), psk_(psk.begin(), psk.end()), clock_(std::move(clock)), block_(psk), xchacha_(psk) {}

std::optional<Ss2022UdpServer::Request> Ss2022UdpServer::open(std::span<const std::uint8_t> packet) {
  error_ = Ss2022Error::none;
  auto fail = [this](Ss2022Error e) {
    error_ = e;
    return std::optional<Request>();
  };
  std::optional<crypto::AeadCipher> fresh;
  auto u = open_packet({method_, block_, xchacha_}, packet,
                       [&](const Ss2022SessionId& id) -> crypto::AeadCipher* {
                         const auto it = sessions_.find(id);
                         if (it != sessions_.end()) return it->second.receive ? &*it->second.receive : nullptr;
                         fresh = session_cipher(method_, psk_, id);
                         return fresh ? &*fresh : nullptr;
                       },
                       error_);
  if (!u) return std::nullopt;
  const auto& body = u->body;
  if (body.size() < 1 + 8 || body[0] != client_packet) return fail(Ss2022Error::wrong_type);
  if (!within_skew(get64(body.data() + 1), clock_())) return fail(Ss2022Error::stale_timestamp);
  auto datagram = read_tail(std::span(body).subspan(9));
  if (!datagram) return fail(Ss2022Error::bad_header);
  auto it = sessions_.find(u->session);
  if (it == sessions_.end()) {
    Session s;
    crypto::random_bytes(s.server_id);
    s.receive = std::move(fresh);
    s.send = session_cipher(method_, psk_, s.server_id);
    it = sessions_.emplace(u->session, std::move(s)).first;
  }
  if (!it->second.window.accept(u->packet_id)) return fail(Ss2022Error::replayed_packet);
  return Request{u->session, std::move(*datagram)};
}

bool Ss2022UdpServer::seal(const Ss2022SessionId& client_session, const SocksAddress& source,
                           std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  auto it = sessions_.find(client_session);
  if (it == sessions_.end()) return false;
  std::vector<std::uint8_t> body(1 + 8);
  body[0] = server_packet;
  put64(body.data() + 1, clock_());
  body.insert(body.end(), client_session.begin(), client_session.end());
  body.insert(body.end(), {0, 0});
  if (!encode(source, body)) return false;
  body.insert(body.end(), payload.begin(), payload.end());
  auto& s = it->second;
  return seal_packet({method_, block_, xchacha_}, s.send, s.server_id, s.next_packet++, body, out);
}

}  // namespace clash::proto
