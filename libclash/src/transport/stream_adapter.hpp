/*
 * Turns each Asio read or write into a coroutine spawned on the ProxyStream's executor, and passes
 * its outcome to the caller's completion handler as an error code and a byte count. Each operation
 * covers one buffer of the given sequence, so composed operations such as asio::async_write call
 * again for the rest.
 */
#pragma once

// Presents a ProxyStream as an Asio AsyncStream, so Beast and asio::ssl can
// run over any proxy chain. Not owning: the ProxyStream must outlive it.

#include "transport/proxy_stream.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <utility>

namespace clash {

class StreamAdapter {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = StreamAdapter;

  explicit StreamAdapter(ProxyStream& stream) : stream_(&stream) {}

  executor_type get_executor() { return stream_->get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    // Captures the stream pointer rather than this, so an operation under way does not depend on
    // the adapter object. The stream and the buffer's memory must still last until the handler
    // runs.
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [stream = stream_](auto handler, asio::mutable_buffer buffer) {
          asio::co_spawn(stream->get_executor(), stream->read_some(buffer),
                         [h = std::move(handler)](std::exception_ptr e,
                                                  std::tuple<error_code, std::size_t> result) mutable {
                           auto [ec, n] = result;
                           // An exception from the coroutine reaches the handler as an error code;
                           // the result is then default-constructed, so n is 0.
                           if (e) ec = asio::error::fault;
                           std::move(h)(ec, n);
                         });
        },
        token, first_buffer<asio::mutable_buffer>(buffers));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [stream = stream_](auto handler, asio::const_buffer buffer) {
          asio::co_spawn(stream->get_executor(), stream->write(buffer),
                         [h = std::move(handler), size = buffer.size()](std::exception_ptr e,
                                                                         error_code ec) mutable {
                           if (e) ec = asio::error::fault;
                           // ProxyStream::write reports no count: success is taken as the full
                           // size, and failure as 0 even if some bytes went out.
                           std::move(h)(ec, ec ? std::size_t{0} : size);
                         });
        },
        token, first_buffer<asio::const_buffer>(buffers));
  }

 private:
  // Reads and writes may transfer less than asked, so the first non-empty
  // buffer of a sequence is enough.
  template <class Buffer, class Sequence>
  static Buffer first_buffer(const Sequence& buffers) {
    // For buffers of 0, 5 and 300 bytes the 5-byte one is chosen. When all are empty, the result
    // is an empty buffer and the operation transfers nothing.
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      Buffer b(*it);
      if (b.size() != 0) return b;
    }
    return Buffer{};
  }

  ProxyStream* stream_;
};

}  // namespace clash
