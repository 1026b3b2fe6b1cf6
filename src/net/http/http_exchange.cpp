// Sending request headers and reading reply headers over a transport: the
// bounded line reader, one exchange, and the connection-close rule.
#include <cstdlib>
#include <cstring>

#include "net/http/http_message.h"
#include "net/transport/transport.h"
#include "reply_deadline.h"

namespace {

// The line a reader is building: a malloc'ed text, kept NUL-terminated.
class Line {
 public:
  // Takes ownership of partial, which must come from malloc because it is later grown with realloc
  // and released with free. Null starts an empty line.
  explicit Line(char* partial) : m_text(partial), m_length(partial != nullptr ? strlen(partial) : 0) {
    // Set below the real allocation, which also holds the NUL, so the first Append always
    // reallocates before it writes.
    m_capacity = m_length;
  }
  ~Line() { free(m_text); }
  bool Append(char c) {
    // Keeps room for the new character and the NUL. With a capacity of 128, a length of 126 still
    // fits (indexes 126 and 127), while 127 doubles the buffer to 256.
    if (m_length + 1 >= m_capacity) {
      size_t capacity = m_capacity < 64 ? 128 : m_capacity * 2;
      char* grown = static_cast<char*>(realloc(m_text, capacity));
      if (grown == nullptr) return false;
      m_text = grown;
      m_capacity = capacity;
    }
    m_text[m_length++] = c;
    m_text[m_length] = '\0';
    return true;
  }
  size_t length() const { return m_length; }
  // Hands the text to the caller, who must free it; the destructor then has nothing left to
  // release. Null if nothing was appended to an empty line.
  char* Take() {
    char* t = m_text;
    m_text = nullptr;
    m_length = m_capacity = 0;
    return t;
  }

 private:
  char* m_text;
  size_t m_length;
  size_t m_capacity;
};

}  // namespace

namespace http {

// Reads one line, its '\n' included, into a malloc'ed text the caller frees. With wait, any old
// *line is discarded; without it, *line must be null or the partial text of the previous call,
// which is continued. On WOULD_BLOCK *line holds what has arrived so far; on other receive errors
// it is null.
HTTP_CLIENT_ERROR GetLine(CTransport* transport, char** line, bool wait) {
  if (transport == nullptr || line == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  Line text(wait ? nullptr : *line);
  if (wait) free(*line);
  *line = nullptr;
  for (;;) {
    char c = 0;
    size_t got = 0;
    // One byte per receive, so nothing after the newline is consumed and a body that follows the
    // header stays in the transport.
    HTTP_CLIENT_ERROR e = wait ? transport->ReceiveTimeout(&c, 1, &got) : transport->Receive(&c, 1, &got);
    if (!wait && e == HTTP_CLIENT_ERROR_WOULD_BLOCK) {
      *line = text.Take();
      return HTTP_CLIENT_ERROR_WOULD_BLOCK;
    }
    if (e != HTTP_CLIENT_SUCCESS || got != 1) return HTTP_CLIENT_ERROR_RECEIVE;
    // A line without end is no reply this client reads.
    if (text.length() >= kMaxLineLength) {
      transport->Disconnect();
      return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
    }
    if (!text.Append(c)) return HTTP_CLIENT_ERROR_NO_MEMORY;
    if (c == '\n') {
      *line = text.Take();
      return HTTP_CLIENT_SUCCESS;
    }
  }
}

// Parses lines into reply until the header is complete. Without wait it can be called again after
// WOULD_BLOCK: reply keeps the lines already parsed and *pending the unfinished one, so the caller
// must pass both back unchanged.
HTTP_CLIENT_ERROR ReadHeader(CTransport* transport, SHttpReply* reply, bool wait, char** pending) {
  if (transport == nullptr || reply == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  if (!wait && pending == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  char* line = nullptr;
  if (wait) {
    reply->Reset();
  } else {
    line = *pending;
    *pending = nullptr;
  }
  // The time-out bounds each receive, and the header is read a byte per
  // receive: the whole header, interim replies included, must arrive within
  // one time-out, so that a peer that trickles it cannot hold the exchange.
  detail::ReplyDeadline deadline(transport, wait);
  HTTP_CLIENT_ERROR result = HTTP_CLIENT_SUCCESS;
  while (!reply->headerComplete) {
    HTTP_CLIENT_ERROR e = GetLine(transport, &line, wait);
    if (e != HTTP_CLIENT_SUCCESS) {
      // These three pass through unchanged; any other failure of GetLine means the header ended
      // too soon.
      if (e == HTTP_CLIENT_ERROR_WOULD_BLOCK || e == HTTP_CLIENT_ERROR_MALFORMED_REPLY ||
          e == HTTP_CLIENT_ERROR_NO_MEMORY)
        result = e;
      else
        result = HTTP_CLIENT_ERROR_CLOSED_EARLY;
      break;
    }
    // The count goes up before the test, so the first line beyond kMaxHeaderLines is refused
    // without being parsed.
    e = ++reply->lineCount > kMaxHeaderLines ? HTTP_CLIENT_ERROR_MALFORMED_REPLY
                                             : ParseReplyLine(line, reply);
    free(line);
    line = nullptr;
    if (e != HTTP_CLIENT_SUCCESS) {
      transport->Disconnect();
      return e;
    }
    // An interim reply: the real one follows.
    if (reply->headerComplete && reply->status == 100) reply->Reset();
  }
  if (!wait)
    *pending = line;
  else
    free(line);
  return result;
}

// Without flush the header is left in the outgoing buffer, so that a body can be added before the
// caller flushes.
HTTP_CLIENT_ERROR SendHeader(CTransport* transport, const SHttpRequest* request, bool flush) {
  if (transport == nullptr) return HTTP_CLIENT_ERROR_SEND;
  char* text = CreateHeader(request);
  if (text == nullptr) return HTTP_CLIENT_ERROR_SEND;
  size_t n = strlen(text);
  HTTP_CLIENT_ERROR result = HTTP_CLIENT_SUCCESS;
  if (transport->ReconnectIfNeeded() != HTTP_CLIENT_SUCCESS) {
    result = HTTP_CLIENT_ERROR_SEND;
  } else if (transport->SendTimeoutBuffered(text, n) < 0) {
    result = HTTP_CLIENT_ERROR_SEND;
  } else if (flush) {
    size_t sent = static_cast<size_t>(transport->FlushOutgoingData());
    // Tested ahead of the general size check, so that a refused certificate keeps its own error
    // code.
    if (IsInvalidCert(sent))
      result = HTTP_CLIENT_ERROR_CERTIFICATE_REFUSED;
    else if (!IsSentSizeOk(sent))
      result = HTTP_CLIENT_ERROR_SEND;
  }
  // The header may carry credentials.
  memset(text, 0, n);
  free(text);
  return result;
}

// Sends header and body with one flush, then reads only the reply header; the reply's body is left
// to the caller. The result reflects the status code too, so an error can come with a fully parsed
// reply.
HTTP_CLIENT_ERROR SendHeaderBodyAndReceiveHeader(CTransport* transport, const SHttpRequest* request,
                                                 const void* body, uint64_t bodyLength, SHttpReply* reply,
                                                 HTTP_RESPONSE_INFO* info) {
  if (transport == nullptr || reply == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  HTTP_CLIENT_ERROR e = SendHeader(transport, request, false);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  if (body != nullptr && bodyLength != 0 &&
      transport->SendTimeoutBuffered(body, static_cast<size_t>(bodyLength)) < 0)
    return HTTP_CLIENT_ERROR_SEND;
  size_t sent = static_cast<size_t>(transport->FlushOutgoingData());
  if (IsInvalidCert(sent)) return HTTP_CLIENT_ERROR_CERTIFICATE_REFUSED;
  if (!IsSentSizeOk(sent)) return HTTP_CLIENT_ERROR_SEND;
  e = ReadHeader(transport, reply, true, nullptr);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  e = MapStatusCodeToErrorCode(reply->status);
  // Filled in for error statuses as well, but left untouched if sending or reading the header
  // failed.
  if (info != nullptr) {
    info->status = static_cast<unsigned int>(reply->status);
    if (e == HTTP_CLIENT_ERROR_UNAVAILABLE) info->retryAfter = static_cast<unsigned int>(reply->retryAfter);
  }
  return e;
}

// For requests without a body. Repeats the request while a successful reply asks to bypass the
// cache; an error status ends the loop at once.
HTTP_CLIENT_ERROR SendAndReceiveHeader(CTransport* transport, const SHttpRequest* request,
                                       SHttpReply* reply) {
  if (transport == nullptr || reply == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  for (int replies = 1;; ++replies) {
    HTTP_CLIENT_ERROR e = SendHeader(transport, request, true);
    if (e != HTTP_CLIENT_SUCCESS) return e;
    e = ReadHeader(transport, reply, true, nullptr);
    if (e != HTTP_CLIENT_SUCCESS) return e;
    if (reply->headerComplete) {
      // The body must be drained before the connection is used again, or its bytes would be read
      // as the next reply's header.
      e = FlushIncommingData(transport, reply);
      if (e != HTTP_CLIENT_SUCCESS) return e;
    }
    // Comes after the drain, since disconnecting first would lose the body. If the loop goes
    // round, SendHeader reconnects.
    CheckConnectionClose(reply, transport);
    e = MapStatusCodeToErrorCode(reply->status);
    if (e != HTTP_CLIENT_SUCCESS || !reply->bypassCache) return e;
    // The tenth such reply ends the loop, so the request is sent at most ten times.
    if (replies == 10) return HTTP_CLIENT_ERROR_BYPASS_CACHE_LOOP;
  }
}

void CheckConnectionClose(const SHttpReply* reply, CTransport* transport) {
  if (transport != nullptr && IsConnectionCloseReq(reply)) transport->Disconnect();
}

}  // namespace http
