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

crypto::AeadCipher session_cipher(Ss2022Method m, std::span<const std::uint8_t> psk, const Ss2022SessionId& id) {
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

// Builds [separate header][sealed body] for one packet.
bool seal_packet(crypto::AesBlock& block, crypto::AeadCipher& cipher, const Ss2022SessionId& session,
                 std::uint64_t packet_id, std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, 16> header{};
  std::copy(session.begin(), session.end(), header.begin());
  put64(header.data() + 8, packet_id);
  const std::size_t start = out.size();
  out.resize(start + 16 + body.size() + tag);
  std::array<std::uint8_t, 16> sealed_header{};
  if (!block.encrypt(header, sealed_header) ||
      !cipher.seal(std::span(header).subspan(4), {}, body, out.data() + start + 16)) {
    out.resize(start);
    return false;
  }
  std::copy(sealed_header.begin(), sealed_header.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  return true;
}

struct OpenedHeader {
  Ss2022SessionId session{};
  std::uint64_t packet_id = 0;
  std::array<std::uint8_t, 16> plain{};
};

std::optional<OpenedHeader> open_header(crypto::AesBlock& block, std::span<const std::uint8_t> packet) {
  if (packet.size() < 16 + tag) return std::nullopt;
  OpenedHeader h;
  if (!block.decrypt(std::span<const std::uint8_t, 16>(packet.data(), 16), h.plain)) return std::nullopt;
  std::copy_n(h.plain.begin(), 8, h.session.begin());
  h.packet_id = get64(h.plain.data() + 8);
  return h;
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
    : method_(method), psk_(psk.begin(), psk.end()), clock_(std::move(clock)), block_(psk) {
  if (!aes_method(method) || psk.size() != key_size(method)) return;
  if (session_id) session_id_ = *session_id;
  else if (!crypto::random_bytes(session_id_)) return;
  cipher_.emplace(session_cipher(method_, psk_, session_id_));
  valid_ = cipher_->valid();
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
  return seal_packet(block_, *cipher_, session_id_, packet_id_++, body, out);
}

std::optional<Ss2022Datagram> Ss2022UdpClient::fail(Ss2022Error e) {
  error_ = e;
  return std::nullopt;
}

std::optional<Ss2022Datagram> Ss2022UdpClient::open(std::span<const std::uint8_t> packet) {
  error_ = Ss2022Error::none;
  if (!valid_) return fail(Ss2022Error::bad_key);
  const auto h = open_header(block_, packet);
  if (!h) return fail(Ss2022Error::bad_header);
  const std::uint64_t now = clock_();
  Remote* remote = nullptr;
  std::optional<Remote> fresh;
  if (current_ && current_->id == h->session) remote = &*current_;
  else if (previous_ && previous_->id == h->session) remote = &*previous_;
  else {
    // A new server session is taken only once the one before last is quiet.
    if (current_ && previous_ && now - previous_->last_seen < 60) return fail(Ss2022Error::too_many_sessions);
    fresh.emplace(Remote{h->session, session_cipher(method_, psk_, h->session), {}, now});
    remote = &*fresh;
  }
  const auto sealed = packet.subspan(16);
  std::vector<std::uint8_t> body(sealed.size() - tag);
  if (!remote->cipher.open(std::span(h->plain).subspan(4), {}, sealed, body.data())) return fail(Ss2022Error::bad_tag);
  if (body.size() < 1 + 8 + 8 || body[0] != server_packet) return fail(Ss2022Error::wrong_type);
  if (!within_skew(get64(body.data() + 1), now)) return fail(Ss2022Error::stale_timestamp);
  if (!std::equal(session_id_.begin(), session_id_.end(), body.begin() + 9)) return fail(Ss2022Error::salt_mismatch);
  auto datagram = read_tail(std::span(body).subspan(17));
  if (!datagram) return fail(Ss2022Error::bad_header);
  if (!remote->window.accept(h->packet_id)) return fail(Ss2022Error::replayed_packet);
  remote->last_seen = now;
  if (fresh) {
    previous_ = std::move(current_);
    current_ = std::move(fresh);
  }
  return datagram;
}

Ss2022UdpServer::Ss2022UdpServer(Ss2022Method method, std::span<const std::uint8_t> psk, UnixClock clock)
    : method_(method), psk_(psk.begin(), psk.end()), clock_(std::move(clock)), block_(psk) {}

std::optional<Ss2022UdpServer::Request> Ss2022UdpServer::open(std::span<const std::uint8_t> packet) {
  error_ = Ss2022Error::none;
  auto fail = [this](Ss2022Error e) {
    error_ = e;
    return std::optional<Request>();
  };
  const auto h = open_header(block_, packet);
  if (!h) return fail(Ss2022Error::bad_header);
  auto it = sessions_.find(h->session);
  std::optional<crypto::AeadCipher> fresh;
  crypto::AeadCipher* cipher;
  if (it != sessions_.end()) {
    cipher = &it->second.receive;
  } else {
    fresh.emplace(session_cipher(method_, psk_, h->session));
    cipher = &*fresh;
  }
  const auto sealed = packet.subspan(16);
  std::vector<std::uint8_t> body(sealed.size() - tag);
  if (!cipher->open(std::span(h->plain).subspan(4), {}, sealed, body.data())) return fail(Ss2022Error::bad_tag);
  if (body.size() < 1 + 8 || body[0] != client_packet) return fail(Ss2022Error::wrong_type);
  if (!within_skew(get64(body.data() + 1), clock_())) return fail(Ss2022Error::stale_timestamp);
  auto datagram = read_tail(std::span(body).subspan(9));
  if (!datagram) return fail(Ss2022Error::bad_header);
  if (fresh) {
    Ss2022SessionId server_id{};
    crypto::random_bytes(server_id);
    it = sessions_.emplace(h->session, Session{std::move(*fresh), {}, server_id, 0,
                                               session_cipher(method_, psk_, server_id)}).first;
  }
  if (!it->second.window.accept(h->packet_id)) return fail(Ss2022Error::replayed_packet);
  return Request{h->session, std::move(*datagram)};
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
  return seal_packet(block_, s.send, s.server_id, s.next_packet++, body, out);
}

}  // namespace clash::proto
