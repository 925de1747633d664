#pragma once

// Shadowsocks 2022 UDP. With AES each packet is a separate header (session
// ID, packet ID) under AES with the pre-shared key, then a body sealed with
// the session's subkey, the nonce taken from the separate header. With
// ChaCha the whole packet is XChaCha20-Poly1305 under the pre-shared key with
// a random nonce, the IDs leading the body. Replays are caught by a sliding
// window per session. Pure: bytes in, bytes out.
//
// Through identity keys (relays, multi-user servers; AES only) a client's
// separate header is under the first identity key, followed by one identity
// header per identity key: the first 16 bytes of the next key's hash XOR the
// separate header, under that identity key. Servers answer under the user key.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "crypto/aead_cipher.hpp"
#include "crypto/aes_block.hpp"
#include "crypto/xchacha20_poly1305.hpp"
#include "proto/shadowsocks_2022.hpp"
#include "proto/socks_address.hpp"

namespace clash::proto {

using Ss2022SessionId = std::array<std::uint8_t, 8>;

// Accepts each packet ID once, and none that fell more than size() behind
// the newest.
class PacketIdWindow {
 public:
  static constexpr std::size_t size() { return 1024; }
  bool accept(std::uint64_t id);

 private:
  bool started_ = false;
  std::uint64_t newest_ = 0;
  std::bitset<1024> seen_;  // bit i: newest_ - i arrived
};

struct Ss2022Datagram {
  SocksAddress address;  // the target (to a server) or the source (to a client)
  std::vector<std::uint8_t> payload;
};

class Ss2022UdpClient {
 public:
  // A random session ID unless one is given (for reproducible vectors).
  Ss2022UdpClient(Ss2022Method method, std::span<const std::uint8_t> psk, UnixClock clock,
                  std::optional<Ss2022SessionId> session_id = std::nullopt);
  // The "iPSK:...:uPSK" list: identity keys first, the user key last.
  Ss2022UdpClient(Ss2022Method method, const std::vector<std::vector<std::uint8_t>>& psk_list, UnixClock clock,
                  std::optional<Ss2022SessionId> session_id = std::nullopt);
  bool valid() const { return valid_; }
  const Ss2022SessionId& session_id() const { return session_id_; }

  // The next packet of this session to target.
  bool seal(const SocksAddress& target, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
  // A server packet; nullopt (and error()) when forged, stale, replayed,
  // meant for another session, or from a third server session too soon.
  std::optional<Ss2022Datagram> open(std::span<const std::uint8_t> packet);
  Ss2022Error error() const { return error_; }

 private:
  struct Remote {
    Ss2022SessionId id{};
    std::optional<crypto::AeadCipher> cipher;  // AES methods only
    PacketIdWindow window;
    std::uint64_t last_seen = 0;
  };
  std::optional<Ss2022Datagram> fail(Ss2022Error e);
  bool add_identity_headers(std::span<const std::uint8_t, 16> ids, std::vector<std::uint8_t>& out, std::size_t at);

  struct IdentityKey {
    std::unique_ptr<crypto::AesBlock> block;
    std::array<std::uint8_t, 16> next_hash{};  // the first half of the next key's BLAKE3 hash
  };

  Ss2022Method method_;
  std::vector<std::uint8_t> psk_;
  UnixClock clock_;
  crypto::AesBlock block_;
  crypto::XChaCha20Poly1305 xchacha_;
  std::vector<IdentityKey> identity_keys_;
  Ss2022SessionId session_id_{};
  std::uint64_t packet_id_ = 0;
  std::optional<crypto::AeadCipher> cipher_;
  std::optional<Remote> current_;
  std::optional<Remote> previous_;
  bool valid_ = false;
  Ss2022Error error_ = Ss2022Error::none;
};

// The server side, enough to test the client against the document's rules.
class Ss2022UdpServer {
 public:
  Ss2022UdpServer(Ss2022Method method, std::span<const std::uint8_t> psk, UnixClock clock);

  struct Request {
    Ss2022SessionId client_session{};
    Ss2022Datagram datagram;
  };
  std::optional<Request> open(std::span<const std::uint8_t> packet);
  Ss2022Error error() const { return error_; }
  // A reply from source to the client session.
  bool seal(const Ss2022SessionId& client_session, const SocksAddress& source, std::span<const std::uint8_t> payload,
            std::vector<std::uint8_t>& out);

 private:
  struct Session {
    PacketIdWindow window;
    Ss2022SessionId server_id{};
    std::uint64_t next_packet = 0;
    std::optional<crypto::AeadCipher> receive;  // AES methods only
    std::optional<crypto::AeadCipher> send;
  };
  Ss2022Method method_;
  std::vector<std::uint8_t> psk_;
  UnixClock clock_;
  crypto::AesBlock block_;
  crypto::XChaCha20Poly1305 xchacha_;
  std::map<Ss2022SessionId, Session> sessions_;
  Ss2022Error error_ = Ss2022Error::none;
};

}  // namespace clash::proto
