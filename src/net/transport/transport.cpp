// The plain transport: resolving and connecting, timed sends and receives,
// the 4096-byte send buffer and line reading.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "net/transport/transport.h"
#include "platform/qir_error.h"
#include "platform/os/qir_time.h"

namespace {

// The platform layer takes its time-outs as int milliseconds; a larger value
// is kept finite.
int TimeoutArg(unsigned int ms) {
  return ms > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// A one-node copy of node (its successors are left out).
_qir_sockaddr_t_* CopyOneNode(const _qir_sockaddr_t_* node) {
  // The node is copied into a local whose next is cleared, so the copying call sees a list of one
  // and the caller's list keeps its links.
  _qir_sockaddr_t_ one = *node;
  one.next = nullptr;
  return qir_sockaddr_copy(&one);
}

// Appends one byte to a malloc'ed NUL-terminated text of *length bytes;
// false (text unchanged) when memory runs out.
bool AppendByte(char** text, size_t* length, char c) {
  // The two extra bytes hold the new character and the terminator: at length 3 the block becomes 5
  // bytes, with c at index 3 and the NUL at 4. A null text with length 0 works too, since realloc
  // then acts as malloc.
  char* grown = static_cast<char*>(realloc(*text, *length + 2));
  // A failed realloc leaves the old block alive, so *text still owns it and the caller must free
  // it.
  if (!grown) return false;
  grown[*length] = c;
  grown[*length + 1] = '\0';
  *text = grown;
  ++*length;
  return true;
}

// Cuts *ms to what is left before deadline (0: none); false once it has
// passed.
bool CutTo(uint64_t deadline, unsigned int* ms) {
  if (deadline == 0) return true;
  const uint64_t now = qir_monotonic_ms();
  // Returning here also keeps the subtraction below from wrapping, as now is then less than
  // deadline.
  if (now >= deadline) return false;
  // The wait is only ever shortened: with 800 ms left, 3000 becomes 800 and 500 stays 500. The
  // cast loses nothing because the difference is smaller than an unsigned int value.
  if (deadline - now < *ms) *ms = static_cast<unsigned int>(deadline - now);
  return true;
}

}  // namespace

CTransport::CTransport()
    : m_sendCount(0),
      m_socket(NOT_CONNECTED),
      m_flags(0),
      m_timeoutMs(0),
      m_sendBuffer(),
      m_port(0),
      m_connectedAddr(nullptr),
      m_receiveDeadline(0),
      m_exchangeDeadline(0) {}

// The socket is closed here directly, because by the time a base destructor runs the derived part
// of the object is already gone.
CTransport::~CTransport() {
  if (m_socket != NOT_CONNECTED) qir_socket_close(m_socket);
  m_socket = NOT_CONNECTED;
  FreeConnectedAddress();
}

void CTransport::FreeConnectedAddress() {
  if (m_connectedAddr) qir_sockaddr_destroy(m_connectedAddr);
  m_connectedAddr = nullptr;
}

// An empty host is reported as null, which OpenSocket accepts and turns back into an empty name.
const char* CTransport::GetHost() const {
  if (m_host.IsEmpty()) return nullptr;
  return m_host.GetBuffer();
}

HTTP_CLIENT_ERROR CTransport::OpenSocket(uint64_t* socket, const char* host, unsigned int port,
                                         unsigned int timeoutMs, _qir_sockaddr_t_** connected) {
  // A deadline of 0 means none, so only the time-out bounds each attempt.
  return OpenSocket(socket, host, port, timeoutMs, 0, connected);
}

// Tries the resolved addresses in list order and keeps the first that connects. On success the
// caller owns *connected and must destroy it; on failure it is null. When resolving fails, *socket
// is not written at all.
HTTP_CLIENT_ERROR CTransport::OpenSocket(uint64_t* socket, const char* host, unsigned int port,
                                         unsigned int timeoutMs, uint64_t deadlineMs,
                                         _qir_sockaddr_t_** connected) {
  if (!socket || !connected) return HTTP_CLIENT_ERROR_NULL_SOCKET_ARG;
  *connected = nullptr;
  char name[256];
  name[0] = '\0';
  if (host) {
    strncpy(name, host, sizeof name - 1);
    // strncpy writes no terminator when the host fills the 255 bytes it may use, so one is set by
    // hand.
    name[sizeof name - 1] = '\0';
  }
  _qir_sockaddr_t_* list = qir_sockaddr_create_inet(name, static_cast<int>(port), QIR_ADDR_STREAM);
  if (!list) return HTTP_CLIENT_ERROR_RESOLVE;
  for (_qir_sockaddr_t_* node = list; node; node = qir_sockaddr_get_next(node)) {
    // Each address gets the whole time-out anew, within the deadline.
    unsigned int ms = timeoutMs;
    // With a time-out of 3000 ms and 4000 ms to the deadline, a first address that uses up its
    // wait leaves the second about 1000 ms. Once the deadline has passed, the remaining addresses
    // are not tried.
    if (!CutTo(deadlineMs, &ms)) break;
    unsigned long s = qir_socket_open(node);
    if (s == QIR_INVALID_SOCKET) continue;
    if (qir_socket_connect_timeout(s, node, TimeoutArg(ms)) == 0) {
      _qir_sockaddr_t_* copy = CopyOneNode(node);
      if (!copy) {
        // Without its address the connection is of no use to TLS or to the
        // caller's queries; treat it as refused.
        qir_socket_close(s);
        *socket = NOT_CONNECTED;
        continue;
      }
      *connected = copy;
      // The connected node is part of this list, which is why its copy had to be made before the
      // list goes.
      qir_sockaddr_destroy(list);
      qir_socket_set_opt(s, QIR_SO_NODELAY, 1u);
      *socket = s;
      return HTTP_CLIENT_SUCCESS;
    }
    qir_socket_close(s);
    *socket = NOT_CONNECTED;
  }
  qir_sockaddr_destroy(list);
  return HTTP_CLIENT_ERROR_CONNECT;
}

// Stores host, port, flags and time-out in the object before opening the socket, because
// ReconnectIfNeeded later opens a new one from these same fields.
HTTP_CLIENT_ERROR CTransport::Connect(const char* host, unsigned int port, int flags,
                                      unsigned int timeoutSeconds) {
  // The caller connects a transport that is not connected; an open socket
  // would otherwise be lost.
  if (IsConnected()) Disconnect();
  m_host.Empty();
  if (host && *host && m_host.AppendStringToBuffer(host) == static_cast<size_t>(-1)) {
    m_host.Empty();
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  m_port = port;
  m_flags = flags;
  m_timeoutMs = timeoutSeconds * 1000u;
  // Bytes buffered for an earlier connection must not go out on the new one.
  m_sendCount = 0;
  FreeConnectedAddress();
  return OpenSocket(&m_socket, GetHost(), m_port, m_timeoutMs, m_exchangeDeadline, &m_connectedAddr);
}

// Does nothing when no socket is open, so error paths may call it more than once. Buffered bytes
// that were not flushed are dropped with the connection.
void CTransport::Disconnect() {
  if (m_socket == NOT_CONNECTED) return;
  FreeConnectedAddress();
  qir_socket_close(m_socket);
  m_sendCount = 0;
  m_socket = NOT_CONNECTED;
}

// Opens a socket again from what the last Connect stored. Unlike Connect it leaves the send buffer
// alone, so bytes buffered while disconnected go out on the new connection.
HTTP_CLIENT_ERROR CTransport::ReconnectIfNeeded() {
  if (IsConnected()) return HTTP_CLIENT_SUCCESS;
  FreeConnectedAddress();
  return OpenSocket(&m_socket, GetHost(), m_port, m_timeoutMs, m_exchangeDeadline, &m_connectedAddr);
}

long CTransport::SendTimeout(const void* data, size_t length) {
  unsigned int ms = 0;
  // A passed exchange deadline counts as a failed send, and so also closes the connection below.
  long sent = StepWait(&ms) ? qir_socket_send_timeout(m_socket, data, length, m_flags, TimeoutArg(ms)) : -1;
  if (sent == -1) {
    Disconnect();
    return -1;
  }
  return sent;
}

bool CTransport::StepWait(unsigned int* ms) const {
  *ms = m_timeoutMs;
  return CutTo(m_exchangeDeadline, ms);
}

// The result is the smallest of three limits: with a time-out of 30000 ms, 12000 ms left for the
// exchange and 5000 ms left for the receive, the wait is 5000 ms.
bool CTransport::ReceiveWait(unsigned int* ms) const { return StepWait(ms) && CutTo(m_receiveDeadline, ms); }

HTTP_CLIENT_ERROR CTransport::ReceiveTimeout(void* buffer, size_t size, size_t* received) {
  *received = 0;
  unsigned int ms = 0;
  long n = ReceiveWait(&ms) ? qir_socket_recv_timeout(m_socket, buffer, size, m_flags, TimeoutArg(ms)) : -1;
  // Success therefore means at least one byte; zero is the peer's close and gets its own error
  // code.
  if (n > 0) {
    *received = static_cast<size_t>(n);
    return HTTP_CLIENT_SUCCESS;
  }
  Disconnect();
  return n == 0 ? HTTP_CLIENT_ERROR_END_OF_DATA : HTTP_CLIENT_ERROR_RECEIVE;
}

// Takes no wait and looks at no deadline; a caller that polls with it has to watch the time
// itself.
HTTP_CLIENT_ERROR CTransport::Receive(void* buffer, size_t size, size_t* received) {
  *received = 0;
  long n = qir_socket_recv(m_socket, buffer, size, m_flags);
  if (n > 0) {
    *received = static_cast<size_t>(n);
    return HTTP_CLIENT_SUCCESS;
  }
  // Having no data yet is the one failure that keeps the connection. The error code is read before
  // Disconnect makes further platform calls.
  if (n == -1 && qir_get_last_error() == QIR_ERROR_AGAIN) return HTTP_CLIENT_ERROR_WOULD_BLOCK;
  Disconnect();
  return n == 0 ? HTTP_CLIENT_ERROR_END_OF_DATA : HTTP_CLIENT_ERROR_RECEIVE;
}

// Returning length means the bytes were accepted, not that they were sent; what remains in the
// buffer waits for FlushOutgoingData. With 4000 bytes buffered and 200 added, 96 fill the buffer,
// 4096 are sent and 104 stay behind.
long CTransport::SendTimeoutBuffered(const void* data, size_t length) {
  if (!data || length == 0) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (m_sendCount + length <= SEND_BUFFER_SIZE) {
    memcpy(m_sendBuffer + m_sendCount, p, length);
    m_sendCount += length;
    return static_cast<long>(length);
  }
  size_t left = length;
  while (left > 0) {
    // The test comes before the copy, so a buffer that has just become full is sent only when more
    // data follows or on a flush.
    if (m_sendCount == SEND_BUFFER_SIZE) {
      if (SendTimeout(m_sendBuffer, SEND_BUFFER_SIZE) == -1) return -1;
      m_sendCount = 0;
    }
    size_t take = SEND_BUFFER_SIZE - m_sendCount;
    if (take > left) take = left;
    memcpy(m_sendBuffer + m_sendCount, p, take);
    m_sendCount += take;
    p += take;
    left -= take;
  }
  return static_cast<long>(length);
}

long CTransport::FlushOutgoingData() {
  // Zero means nothing was waiting, not that sending failed.
  if (m_sendCount == 0) return 0;
  long r = SendTimeout(m_sendBuffer, m_sendCount);
  if (r != -1) m_sendCount = 0;
  return r;
}

// Reads one byte at a time so that nothing after the newline is taken from the stream. The
// returned text keeps its newline and must be freed by the caller; null means that no complete
// line arrived.
char* CTransport::GetLineTimeout() {
  char* line = nullptr;
  size_t length = 0;
  for (;;) {
    char c;
    size_t got = 0;
    if (ReceiveTimeout(&c, 1, &got) != HTTP_CLIENT_SUCCESS || got != 1 || !AppendByte(&line, &length, c)) {
      free(line);
      return nullptr;
    }
    if (c == '\n') return line;
  }
}

// Resumable form of GetLineTimeout. If "HTT" arrives and then nothing, it returns would-block with
// "HTT" in *pending; the next call with the same pointer continues from length 3. The caller
// starts with a null *pending.
HTTP_CLIENT_ERROR CTransport::GetLine(char** pending) {
  if (!pending) return HTTP_CLIENT_ERROR_INVALID_ARG;
  // The partial line moves to the local variable and *pending is cleared, so the error exit can
  // free it without leaving the caller a dangling pointer.
  char* line = *pending;
  *pending = nullptr;
  size_t length = line ? strlen(line) : 0;
  for (;;) {
    char c;
    size_t got = 0;
    HTTP_CLIENT_ERROR r = Receive(&c, 1, &got);
    if (r == HTTP_CLIENT_ERROR_WOULD_BLOCK) {
      *pending = line;
      return r;
    }
    if (r != HTTP_CLIENT_SUCCESS || got != 1 || !AppendByte(&line, &length, c)) {
      free(line);
      return HTTP_CLIENT_ERROR_RECEIVE;
    }
    if (c == '\n') {
      *pending = line;
      return HTTP_CLIENT_SUCCESS;
    }
  }
}

bool CTransport::GetConnectedAddrStr(char* text, size_t size, unsigned int* port, int* family) const {
  int f = qir_sockaddr_get_family(m_connectedAddr);
  // The family is written before the checks, so a caller may ask for it alone with a null text,
  // although the result is then false.
  if (family) *family = f;
  if (!m_connectedAddr || !text || size == 0) return false;
  uint32_t p = 0;
  if (!qir_sockaddr_get_str(m_connectedAddr, text, size, &p)) return false;
  if (port) *port = p;
  return f != -1;
}
