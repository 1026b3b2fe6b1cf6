// The body readers: by Content-Length or to the close, chunked, and the
// helpers that read a whole body into a buffer or drop it.
#include <cstdlib>
#include <cstring>

#include "net/http/http_message.h"
#include "net/transport/transport.h"
#include "platform/text/tutils.h"
#include "reply_deadline.h"

namespace {

// The size of a chunk-size line: hex digits after optional white space, read
// into 32 bits; what follows the digits (an extension) is ignored.
bool ReadChunkSize(const char* line, uint64_t* size) {
  while (*line == ' ' || *line == '\t') ++line;
  if (qir_hex_digit_value(*line) < 0) return false;
  uint64_t n = 0;
  for (; qir_hex_digit_value(*line) >= 0; ++line) {
    n = n * 16 + static_cast<uint64_t>(qir_hex_digit_value(*line));
    if (n > 0xFFFFFFFFu) return false;
  }
  *size = n;
  return true;
}

// One line of a chunked body, into *line (malloc'ed).
HTTP_CLIENT_ERROR ChunkLine(SHttpBodyState* state, bool wait, char** line) {
  if (wait) {
    *line = nullptr;
    HTTP_CLIENT_ERROR e = http::GetLine(state->transport, line, true);
    return e == HTTP_CLIENT_ERROR_MALFORMED_REPLY || e == HTTP_CLIENT_ERROR_NO_MEMORY ? e
           : e != HTTP_CLIENT_SUCCESS ? HTTP_CLIENT_ERROR_RECEIVE
                                      : e;
  }
  HTTP_CLIENT_ERROR e = http::GetLine(state->transport, &state->pending, false);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  *line = state->pending;
  state->pending = nullptr;
  return HTTP_CLIENT_SUCCESS;
}

}  // namespace

namespace http {

HTTP_CLIENT_ERROR ReadRawData(CTransport* transport, void* buffer, size_t size, bool wait, bool closedIsEarly,
                              size_t* count) {
  size_t got = 0;
  if (count != nullptr) *count = 0;
  if (transport == nullptr || buffer == nullptr || size == 0) return HTTP_CLIENT_ERROR_INVALID_ARG;
  HTTP_CLIENT_ERROR e = wait ? transport->ReceiveTimeout(buffer, size, &got)
                             : transport->Receive(buffer, size, &got);
  if (e == HTTP_CLIENT_ERROR_END_OF_DATA && closedIsEarly) return HTTP_CLIENT_ERROR_CLOSED_EARLY;
  if (e == HTTP_CLIENT_SUCCESS && count != nullptr) *count = got;
  return e;
}

HTTP_CLIENT_ERROR ReadLinearData(SHttpBodyState* state, void* buffer, size_t size, size_t* count, bool wait) {
  if (count != nullptr) *count = 0;
  if (state == nullptr || state->transport == nullptr || buffer == nullptr || size == 0)
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  bool known = state->expected != kNoLength;
  size_t want = size;
  if (known) {
    if (state->read >= state->expected) return HTTP_CLIENT_ERROR_END_OF_DATA;
    uint64_t left = state->expected - state->read;
    if (left < want) want = static_cast<size_t>(left);
  }
  size_t got = 0;
  HTTP_CLIENT_ERROR e = ReadRawData(state->transport, buffer, want, wait, known, &got);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  state->read += got;
  if (count != nullptr) *count = got;
  return HTTP_CLIENT_SUCCESS;
}

HTTP_CLIENT_ERROR ReadData(SHttpBodyState* state, void* buffer, size_t size, size_t* count, bool wait) {
  if (count != nullptr) *count = 0;
  if (state == nullptr || state->transport == nullptr || state->reply == nullptr || buffer == nullptr ||
      size == 0)
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  if (IsReplyNoBody(state->reply->status)) return HTTP_CLIENT_ERROR_END_OF_DATA;
  if (state->reply->transferEncoding == 1) return ReadChunkedData(state, buffer, size, count, wait);
  state->expected = state->reply->contentLength;
  return ReadLinearData(state, buffer, size, count, wait);
}

HTTP_CLIENT_ERROR ReadChunkedData(SHttpBodyState* state, void* buffer, size_t size, size_t* count,
                                  bool wait) {
  if (count != nullptr) *count = 0;
  if (state == nullptr || state->transport == nullptr || state->reply == nullptr || buffer == nullptr ||
      size == 0)
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  for (;;) {
    if (state->expected == kNoLength) {
      char* line = nullptr;
      HTTP_CLIENT_ERROR e = ChunkLine(state, wait, &line);
      if (e != HTTP_CLIENT_SUCCESS) return e;
      TrimCRLF(line);
      uint64_t chunk = 0;
      bool ok = ReadChunkSize(line, &chunk);
      free(line);
      if (!ok) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
      state->expected = chunk;
      state->read = 0;
      // Trailer lines after the last chunk are counted against the bound.
      if (chunk == 0) state->reply->lineCount = 0;
    }
    if (state->read >= state->expected) {
      char* line = nullptr;
      HTTP_CLIENT_ERROR e = ChunkLine(state, wait, &line);
      if (e != HTTP_CLIENT_SUCCESS) return e;
      bool empty = strcmp(line, "\r\n") == 0;
      free(line);
      if (state->expected != 0) {
        if (!empty) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
        state->expected = kNoLength;
        continue;
      }
      if (empty) return HTTP_CLIENT_ERROR_END_OF_DATA;
      if (++state->reply->lineCount > kMaxHeaderLines) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
      continue;
    }
    uint64_t left = state->expected - state->read;
    size_t want = left < size ? static_cast<size_t>(left) : size;
    size_t got = 0;
    HTTP_CLIENT_ERROR e = ReadRawData(state->transport, buffer, want, wait, true, &got);
    if (e != HTTP_CLIENT_SUCCESS) return e;
    state->read += got;
    if (count != nullptr) *count = got;
    return HTTP_CLIENT_SUCCESS;
  }
}

HTTP_CLIENT_ERROR ReadIncommingData(CTransport* transport, SHttpReply* reply, void* buffer, size_t size,
                                    size_t* count) {
  if (count != nullptr) *count = 0;
  SHttpBodyState state;
  state.transport = transport;
  state.reply = reply;
  size_t total = 0;
  HTTP_CLIENT_ERROR e = HTTP_CLIENT_SUCCESS;
  while (total < size) {
    size_t got = 0;
    e = ReadData(&state, static_cast<char*>(buffer) + total, size - total, &got, true);
    if (e != HTTP_CLIENT_SUCCESS) break;
    total += got;
  }
  free(state.pending);
  if (e != HTTP_CLIENT_SUCCESS && e != HTTP_CLIENT_ERROR_END_OF_DATA) return e;
  if (count != nullptr) *count = total;
  return HTTP_CLIENT_SUCCESS;
}

HTTP_CLIENT_ERROR FlushIncommingData(CTransport* transport, SHttpReply* reply) {
  if (reply == nullptr || !reply->headerComplete) return HTTP_CLIENT_SUCCESS;
  if (transport == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  // A body nobody reads is dropped only to keep the connection for the next
  // request. One announced larger than the bound, or one that runs to the
  // close (no length: the connection cannot be kept anyway), is not read:
  // the connection is closed at once, and the next request opens another.
  const bool chunked = reply->transferEncoding == 1;
  if (!IsReplyNoBody(reply->status) && !chunked && reply->contentLength > kMaxDroppedBody) {
    transport->Disconnect();
    return HTTP_CLIENT_SUCCESS;
  }
  SHttpBodyState state;
  state.transport = transport;
  state.reply = reply;
  // The whole body is due within one time-out, as a header is.
  detail::ReplyDeadline deadline(transport, true);
  char scratch[1024];
  uint64_t dropped = 0;
  HTTP_CLIENT_ERROR e;
  for (;;) {
    // At most the bound, and one byte more to see whether the body ends
    // there: a chunked body that goes on is cut off.
    const uint64_t room = kMaxDroppedBody - dropped;
    const size_t want = room == 0 ? 1 : room < sizeof scratch ? static_cast<size_t>(room) : sizeof scratch;
    size_t got = 0;
    e = ReadData(&state, scratch, want, &got, true);
    if (e != HTTP_CLIENT_SUCCESS) break;
    dropped += got;
    if (dropped > kMaxDroppedBody) {
      transport->Disconnect();
      e = HTTP_CLIENT_ERROR_END_OF_DATA;
      break;
    }
  }
  free(state.pending);
  return e == HTTP_CLIENT_ERROR_END_OF_DATA ? HTTP_CLIENT_SUCCESS : e;
}

}  // namespace http
