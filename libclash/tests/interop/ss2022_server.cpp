#include "interop/ss2022_server.hpp"

#include "crypto/aead_cipher.hpp"
#include "crypto/aes_block.hpp"
#include "crypto/xchacha20_poly1305.hpp"
#include "crypto/blake3.hpp"
#include "proto/shadowsocks_2022_udp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

namespace clash::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint64_t max_skew = 30;
constexpr std::size_t tag = crypto::aead_tag_size;

std::uint64_t now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::uint64_t big_endian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

bool fresh(std::uint64_t timestamp) {
  const auto t = now();
  return (timestamp > t ? timestamp - t : t - timestamp) <= max_skew;
}
}  // namespace

struct Ss2022Server::Impl {
  Impl(Ss2022Server& owner, proto::Ss2022Method m, std::vector<std::uint8_t> k)
      : server(owner), method(m), psk(std::move(k)), kind(aead_kind(m)), acceptor(owner.io_), socket(owner.io_),
        block(psk), xchacha(psk), udp_server(m, psk, proto::system_unix_clock()) {}

  static crypto::AeadKind aead_kind(proto::Ss2022Method m) {
    switch (m) {
      case proto::Ss2022Method::blake3_aes_128_gcm: return crypto::AeadKind::aes_128_gcm;
      case proto::Ss2022Method::blake3_aes_256_gcm: return crypto::AeadKind::aes_256_gcm;
      case proto::Ss2022Method::blake3_chacha20_poly1305: return crypto::AeadKind::chacha20_poly1305;
    }
    return crypto::AeadKind::aes_256_gcm;
  }

  Ss2022Server& server;
  proto::Ss2022Method method;
  std::vector<std::uint8_t> psk;
  crypto::AeadKind kind;
  tcp::acceptor acceptor;
  udp::socket socket;
  crypto::AesBlock block;               // the AES methods' separate header
  crypto::XChaCha20Poly1305 xchacha;    // the ChaCha method's whole packet
  proto::Ss2022UdpServer udp_server;  // framing and sealing of the answers
  std::set<std::vector<std::uint8_t>> salts;
  std::set<std::pair<proto::Ss2022SessionId, std::uint64_t>> packets;
  struct Peer {
    udp::endpoint client;
    std::shared_ptr<udp::socket> out;  // towards the destinations
  };
  std::map<proto::Ss2022SessionId, Peer> peers;

  std::vector<std::uint8_t> subkey(std::span<const std::uint8_t> salt) const {
    std::vector<std::uint8_t> material(psk);
    material.insert(material.end(), salt.begin(), salt.end());
    std::vector<std::uint8_t> key(psk.size());
    crypto::blake3_derive_key("shadowsocks 2022 session subkey", material, key);
    return key;
  }

  // The salt and the fixed-length header: type 0, a fresh timestamp, a salt never seen.
  bool check_request(std::span<const std::uint8_t> head) {
    const auto salt = head.first(psk.size());
    crypto::AeadCipher cipher(kind, subkey(salt));
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 11> fixed{};
    if (!cipher.open(nonce, {}, head.subspan(psk.size(), 11 + tag), fixed.data())) return false;
    if (fixed[0] != 0 || !fresh(big_endian(&fixed[1], 8))) return false;
    return salts.insert(std::vector<std::uint8_t>(salt.begin(), salt.end())).second;
  }

  // The separate header and the body's type and timestamp; each packet ID once.
  bool check_packet(std::span<const std::uint8_t> packet) {
    if (method == proto::Ss2022Method::blake3_chacha20_poly1305) return check_chacha_packet(packet);
    if (packet.size() < 16 + 11 + tag) return false;
    std::array<std::uint8_t, 16> header{};
    if (!block.decrypt(std::span<const std::uint8_t, 16>(packet.data(), 16), header)) return false;
    proto::Ss2022SessionId session{};
    std::copy(header.begin(), header.begin() + 8, session.begin());
    crypto::AeadCipher cipher(kind, subkey(session));
    std::vector<std::uint8_t> body(packet.size() - 16 - tag);
    if (!cipher.open(std::span(header).subspan(4), {}, packet.subspan(16), body.data())) return false;
    if (body[0] != 0 || !fresh(big_endian(&body[1], 8))) return false;
    return packets.insert({session, big_endian(&header[8], 8)}).second;
  }

  // The ChaCha form: a random 24-byte nonce, then the session and packet IDs
  // sealed with the body under the key itself.
  bool check_chacha_packet(std::span<const std::uint8_t> packet) {
    constexpr std::size_t n = crypto::xchacha_nonce_size;
    if (packet.size() < n + 16 + 9 + tag) return false;
    std::vector<std::uint8_t> body(packet.size() - n - tag);
    if (!xchacha.open(packet.first(n), {}, packet.subspan(n), body.data())) return false;
    proto::Ss2022SessionId session{};
    std::copy(body.begin(), body.begin() + 8, session.begin());
    if (body[16] != 0 || !fresh(big_endian(&body[17], 8))) return false;
    return packets.insert({session, big_endian(&body[8], 8)}).second;
  }

  asio::awaitable<void> tcp_session(tcp::socket client) {
    std::vector<std::uint8_t> head(psk.size() + 11 + tag);
    if (auto [ec, n] = co_await asio::async_read(client, asio::buffer(head), use_tuple); ec) co_return;
    if (!check_request(head)) {
      // Like real servers, it gives a prober nothing: no answer, no close.
      ++server.refused_;
      std::array<std::uint8_t, 4096> sink{};
      for (;;) {
        auto [ec, n] = co_await client.async_read_some(asio::buffer(sink), use_tuple);
        if (ec) co_return;
      }
    }
    auto reader = proto::Ss2022Decryptor::request_reader(method, psk, proto::system_unix_clock(), nullptr);
    std::vector<std::uint8_t> plain;
    std::array<std::uint8_t, 16384> chunk{};
    auto status = reader.feed(head, plain);
    while (status != proto::DecodeStatus::invalid && !reader.target()) {
      auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), use_tuple);
      if (ec) co_return;
      status = reader.feed(std::span(chunk).first(n), plain);
    }
    if (status == proto::DecodeStatus::invalid) {
      ++server.refused_;
      co_return;
    }
    tcp::socket origin(client.get_executor());
    auto [cec] = co_await origin.async_connect(
        tcp::endpoint(asio::ip::make_address(reader.target()->host), reader.target()->port), use_tuple);
    if (cec) co_return;
    auto writer = proto::Ss2022Encryptor::response(method, psk, std::span(head).first(psk.size()),
                                                   proto::system_unix_clock());
    co_await (up(client, origin, reader, plain) || down(origin, client, writer));
  }

  static asio::awaitable<void> up(tcp::socket& client, tcp::socket& origin, proto::Ss2022Decryptor& reader,
                                  std::vector<std::uint8_t>& plain) {
    std::array<std::uint8_t, 16384> chunk{};
    for (;;) {
      if (!plain.empty()) {
        if (auto [ec, n] = co_await asio::async_write(origin, asio::buffer(plain), use_tuple); ec) co_return;
        plain.clear();
      }
      auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), use_tuple);
      if (ec) {
        boost::system::error_code ignored;
        origin.shutdown(tcp::socket::shutdown_send, ignored);
        // Keep the answer flowing until the origin ends it.
        asio::steady_timer linger(client.get_executor(), std::chrono::seconds(30));
        co_await linger.async_wait(use_tuple);
        co_return;
      }
      if (reader.feed(std::span(chunk).first(n), plain) == proto::DecodeStatus::invalid) co_return;
    }
  }

  static asio::awaitable<void> down(tcp::socket& origin, tcp::socket& client, proto::Ss2022Encryptor& writer) {
    std::array<std::uint8_t, 16384> chunk{};
    std::vector<std::uint8_t> sealed;
    for (;;) {
      auto [ec, n] = co_await origin.async_read_some(asio::buffer(chunk), use_tuple);
      if (ec) co_return;
      sealed.clear();
      if (!writer.seal(std::span(chunk).first(n), sealed)) co_return;
      if (auto [wec, wn] = co_await asio::async_write(client, asio::buffer(sealed), use_tuple); wec) co_return;
    }
  }

  asio::awaitable<void> answers(proto::Ss2022SessionId session, std::shared_ptr<udp::socket> out) {
    std::vector<std::uint8_t> buffer(65535), sealed;
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await out->async_receive_from(asio::buffer(buffer), from, use_tuple);
      if (ec) co_return;
      sealed.clear();
      const auto source = proto::SocksAddress::from_host(from.address().to_string(), from.port());
      if (!udp_server.seal(session, source, std::span(buffer).first(n), sealed)) continue;
      co_await socket.async_send_to(asio::buffer(sealed), peers[session].client, use_tuple);
    }
  }

  asio::awaitable<void> udp_loop() {
    std::vector<std::uint8_t> buffer(65535);
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from, use_tuple);
      if (ec) co_return;
      const auto packet = std::span<const std::uint8_t>(buffer).first(n);
      std::optional<proto::Ss2022UdpServer::Request> request;
      if (check_packet(packet)) request = udp_server.open(packet);
      if (!request) {
        ++server.refused_;
        continue;
      }
      auto& peer = peers[request->client_session];
      peer.client = from;
      if (!peer.out) {
        peer.out = std::make_shared<udp::socket>(socket.get_executor(), udp::endpoint(udp::v4(), 0));
        asio::co_spawn(socket.get_executor(), answers(request->client_session, peer.out), asio::detached);
      }
      const auto& target = request->datagram.address;
      udp::endpoint to(asio::ip::make_address(target.host), target.port);
      co_await peer.out->async_send_to(asio::buffer(request->datagram.payload), to, use_tuple);
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, client] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(acceptor.get_executor(), tcp_session(std::move(client)), asio::detached);
    }
  }
};

Ss2022Server::Ss2022Server(proto::Ss2022Method method, const std::string& psk_base64) {
  auto psk = proto::decode_ss2022_psk(method, psk_base64);
  if (!psk) throw std::runtime_error("bad test key");
  impl_ = std::make_unique<Impl>(*this, method, std::move(*psk));
  // TCP and UDP on one port number, as clients expect.
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    boost::system::error_code ec;
    impl_->acceptor = tcp::acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = impl_->acceptor.local_endpoint().port();
    impl_->socket.open(udp::v4());
    impl_->socket.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) {
      impl_->socket.close();
      continue;
    }
    port_ = port;
  }
  if (port_ == 0) throw std::runtime_error("no free port pair for the test server");
  asio::co_spawn(io_, impl_->accept_loop(), asio::detached);
  asio::co_spawn(io_, impl_->udp_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

Ss2022Server::~Ss2022Server() {
  io_.stop();
  thread_.join();
}

}  // namespace clash::test
