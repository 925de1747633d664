#pragma once

// Sends datagrams from a socket's descriptor without holding it in any
// thread's event loop: a handle that only sends must not wake its thread for
// every datagram that arrives on the socket. Any thread may send through it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <sys/socket.h>

#include <span>

namespace clash {

namespace asio = boost::asio;
using boost::system::error_code;

class DatagramSender {
 public:
  DatagramSender() = default;
  // Takes fd (a copy of the socket's descriptor of its own).
  DatagramSender(int fd, asio::ip::udp protocol) : fd_(fd), protocol_(protocol) {}
  ~DatagramSender();
  DatagramSender(DatagramSender&& other) noexcept;
  DatagramSender& operator=(DatagramSender&& other) noexcept;
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;

  // A sender over a copy of socket's descriptor; empty when there is none.
  static DatagramSender copy_of(asio::ip::udp::socket& socket);

  bool valid() const { return fd_ >= 0; }
  // Sends the messages in order, one system call for as many as the kernel
  // takes. A datagram it refuses is dropped, as UDP may, and the first such
  // error returned; when the send buffer stays full for a second the rest
  // are dropped (would_block). bad_descriptor when the socket is gone.
  asio::awaitable<error_code> send(std::span<mmsghdr> messages) const;

 private:
  int fd_ = -1;
  asio::ip::udp protocol_ = asio::ip::udp::v4();
};

}  // namespace clash
