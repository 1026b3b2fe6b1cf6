// Replies of any shape over an in-memory transport: the header reader and
// the body readers (by length, chunked, to the close) in waiting and
// non-blocking mode, and the dropping of a body (waiting, odd statuses),
// must end with a result, in bounded memory.
//
// Input: one byte of options (bit 0: non-blocking reads that find nothing
// every other call; bits 1-7: the most bytes one receive delivers, less one),
// then the bytes the peer sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/http/http_message.h"
#include "net/transport/transport.h"

namespace {

class MemoryTransport : public CTransport {
 public:
  MemoryTransport(const uint8_t* data, size_t size, size_t piece, bool stutter)
      : m_data(data), m_size(size), m_piece(piece), m_stutter(stutter) {}
  HTTP_CLIENT_ERROR ReceiveTimeout(void* buffer, size_t size, size_t* received) override {
    return Deliver(buffer, size, received);
  }
  HTTP_CLIENT_ERROR Receive(void* buffer, size_t size, size_t* received) override {
    *received = 0;
    if (m_stutter && (m_calls++ & 1) == 0) return HTTP_CLIENT_ERROR_WOULD_BLOCK;
    return Deliver(buffer, size, received);
  }
  void Disconnect() override { m_closed = true; }
  HTTP_CLIENT_ERROR ReconnectIfNeeded() override { return HTTP_CLIENT_ERROR_SEND; }
  long SendTimeout(const void*, size_t) override { return -1; }

 private:
  HTTP_CLIENT_ERROR Deliver(void* buffer, size_t size, size_t* received) {
    *received = 0;
    if (m_closed || m_at == m_size) {
      m_closed = true;
      return HTTP_CLIENT_ERROR_END_OF_DATA;
    }
    size_t n = m_size - m_at;
    if (n > size) n = size;
    if (n > m_piece) n = m_piece;
    memcpy(buffer, m_data + m_at, n);
    m_at += n;
    *received = n;
    return HTTP_CLIENT_SUCCESS;
  }

  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
  size_t m_piece;
  bool m_stutter;
  bool m_closed = false;
  unsigned m_calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool nonBlocking = data[0] & 1;
  const size_t piece = static_cast<size_t>(data[0] >> 1) + 1;
  MemoryTransport transport(data + 1, size - 1, piece, nonBlocking);
  SHttpReply reply;
  SHttpBodyState state;
  state.transport = &transport;
  state.reply = &reply;
  HTTP_CLIENT_ERROR e;
  int rounds = 0;
  do {
    e = http::ReadHeader(&transport, &reply, !nonBlocking, &state.pending);
  } while (e == HTTP_CLIENT_ERROR_WOULD_BLOCK && ++rounds < 1000000);
  if (e == HTTP_CLIENT_SUCCESS && !nonBlocking && reply.status % 2 == 1) {
    // A body dropped as the engine drops an error reply's: bounded, and the
    // connection closed past the bound.
    if (!reply.headerComplete) __builtin_trap();
    http::FlushIncommingData(&transport, &reply);
  } else if (e == HTTP_CLIENT_SUCCESS) {
    if (!reply.headerComplete) __builtin_trap();
    http::MapStatusCodeToErrorCode(reply.status);
    http::IsConnectionCloseReq(&reply);
    char buffer[97];
    uint64_t total = 0;
    for (rounds = 0; rounds < 1000000; ++rounds) {
      size_t got = 0;
      e = http::ReadData(&state, buffer, sizeof buffer, &got, !nonBlocking);
      if (got > sizeof buffer) __builtin_trap();
      total += got;
      if (e != HTTP_CLIENT_SUCCESS && e != HTTP_CLIENT_ERROR_WOULD_BLOCK) break;
    }
    if (total > size) __builtin_trap();
  }
  free(state.pending);
  return 0;
}
