// The TLS transport: the plain transport's socket switched between plain and
// TLS operation, the TLS client started on it and its reads and writes.
#include <cstdlib>
#include <cstring>

#include "net/transport/transport.h"
#include "platform/qir_error.h"

namespace {

// Encrypted bytes pass between socket and engine in pieces of at most this size; longer records
// simply take several passes.
enum : size_t { SCRATCH_SIZE = 2048 };

// Clamping keeps a large value from turning negative: 3000000000 becomes 2147483647.
int TimeoutArg(unsigned int ms) { return ms > 0x7fffffffu ? 0x7fffffff : static_cast<int>(ms); }

// Cuts the TLS engine's I/O time-out to the wait of one receive, and puts
// the transport's own back when the receive ends (unless the context went).
class EngineWait {
 public:
  // Holds the address of the transport's context pointer, not the context itself, so the
  // destructor notices when Disconnect has released it. When both waits are equal the stored
  // address is null and neither end does anything.
  EngineWait(void* const* context, unsigned int wait, unsigned int full)
      : m_context(wait != full ? context : nullptr), m_full(full) {
    if (m_context != nullptr) QirSslSetTimeout(*m_context, wait);
  }
  ~EngineWait() {
    if (m_context != nullptr && *m_context != nullptr) QirSslSetTimeout(*m_context, m_full);
  }
  // A copy would put the time-out back a second time, possibly in the middle of a receive.
  EngineWait(const EngineWait&) = delete;
  EngineWait& operator=(const EngineWait&) = delete;

 private:
  void* const* m_context;
  unsigned int m_full;
};

}  // namespace

CTransportSSL::CTransportSSL()
    : m_type(TRANSPORT_TYPE_PLAIN),
      m_sslContext(nullptr),
      m_credential(nullptr),
      m_verifyCallback(nullptr),
      m_verifyContext(nullptr) {}

// Members are released here because the base destructor knows nothing of the TLS session or the
// credential.
CTransportSSL::~CTransportSSL() {
  ReleaseClientCertificate();
  DeinitSslClient();
  // The socket and the connected address go with CTransport's destructor.
}

HTTP_CLIENT_ERROR CTransportSSL::SslGlobalInit(uint32_t sessionTimeout) {
  if (QirSslGlobalInit() != QIR_SSL_OK) return HTTP_CLIENT_ERROR_NO_MEMORY;
  // The session time-out is set only after the global set-up has succeeded.
  QirSslGlobalSetSessionTimeout(sessionTimeout);
  return HTTP_CLIENT_SUCCESS;
}

void CTransportSSL::SslGlobalDeinit() { QirSslGlobalDeinit(); }

// The new credential is created before the old one is released, so a failure leaves the earlier
// certificate in place. It is used from the next InitSslClient on; a running session is not
// changed.
QirSslResult CTransportSSL::SetClientCertificate(const _HTTP_SSL_CERT* cert) {
  if (!cert) return QIR_SSL_ERROR_PARAMETER;
  void* credential = nullptr;
  QirSslResult r = QirSslCreateCredential(cert->data, cert->length, cert->type, nullptr, 0, 0, nullptr,
                                          nullptr, 30, &credential);
  if (r != QIR_SSL_OK) return r;
  ReleaseClientCertificate();
  m_credential = credential;
  return QIR_SSL_OK;
}

void CTransportSSL::ReleaseClientCertificate() {
  if (m_credential) QirSslReleaseCredential(m_credential);
  m_credential = nullptr;
}

// Ends only the TLS session. The socket stays open, which lets SetTransportType go back to plain
// traffic on the same connection.
void CTransportSSL::DeinitSslClient() {
  if (m_sslContext) QirSslReleaseContext(m_sslContext);
  m_sslContext = nullptr;
}

// The values are handed to the engine when a session is created, so they must be set before
// InitSslClient runs. A null cfg keeps the earlier ones.
void CTransportSSL::SetServerVerificationCfg(const _SERVER_VERIFICATION_CFG* cfg) {
  if (!cfg) return;
  m_verifyCallback = cfg->callback;
  m_verifyContext = cfg->context;
}

HTTP_CLIENT_ERROR CTransportSSL::SetTransportType(TRANSPORT_TYPE type) {
  return SetTransportType(type, nullptr);
}

// On an open connection TLS starts at once on the existing socket, so a plain exchange, such as a
// proxy's CONNECT, can come first. Without a connection only the type is recorded and Connect
// starts the session later.
HTTP_CLIENT_ERROR CTransportSSL::SetTransportType(TRANSPORT_TYPE type, const char* peerName) {
  if (type == m_type) return HTTP_CLIENT_SUCCESS;
  m_type = type;
  // Buffered bytes belong to the mode being left; a caller that wants them sent must flush before
  // switching.
  m_sendCount = 0;
  if (type == TRANSPORT_TYPE_TLS) return IsConnected() ? InitSslClient(peerName) : HTTP_CLIENT_SUCCESS;
  DeinitSslClient();
  return HTTP_CLIENT_SUCCESS;
}

// The session is only started here. The handshake is completed by Handshake, either called
// directly or run by the first send.
HTTP_CLIENT_ERROR CTransportSSL::Connect(const char* host, unsigned int port, int flags,
                                         unsigned int timeoutSeconds) {
  HTTP_CLIENT_ERROR r = CTransport::Connect(host, port, flags, timeoutSeconds);
  if (r == HTTP_CLIENT_SUCCESS && m_type == TRANSPORT_TYPE_TLS) return InitSslClient();
  return r;
}

void CTransportSSL::Disconnect() {
  // The session goes first, while the socket assigned to it is still open. It also goes when no
  // socket is open, a case in which the base method returns early.
  DeinitSslClient();
  CTransport::Disconnect();
}

HTTP_CLIENT_ERROR CTransportSSL::ReconnectIfNeeded() {
  if (IsConnected()) return HTTP_CLIENT_SUCCESS;
  HTTP_CLIENT_ERROR r = CTransport::ReconnectIfNeeded();
  // The transport type survives Disconnect, so a TLS transport gets a fresh session on its new
  // socket without being told again.
  if (r == HTTP_CLIENT_SUCCESS && m_type == TRANSPORT_TYPE_TLS) return InitSslClient();
  return r;
}

HTTP_CLIENT_ERROR CTransportSSL::InitSslClient() { return InitSslClient(nullptr); }

// Replaces any earlier session with a new one on the current socket. The expected peer is peerName
// when given, otherwise the host passed to Connect; a tunnel through a proxy needs the former, as
// the connected host is then the proxy.
HTTP_CLIENT_ERROR CTransportSSL::InitSslClient(const char* peerName) {
  DeinitSslClient();
  if (!QirSslIsGlobalInit()) QirSslGlobalInit();
  // Without a connected address there is no socket to run the session on.
  if (!m_connectedAddr) return HTTP_CLIENT_ERROR_CONNECT;
  const char* name = peerName && *peerName ? peerName : GetHost();
  QirSslResult r = QirSslInitAsClient(name, m_credential ? nullptr : m_connectedAddr, m_credential, nullptr,
                                      30, m_verifyCallback, m_verifyContext, &m_sslContext, nullptr);
  if (r != QIR_SSL_OK) return HTTP_CLIENT_ERROR_CONNECT;
  // The engine's own socket I/O is bounded by the transport's time-out, and
  // ends by the exchange deadline.
  QirSslSetTimeout(m_sslContext, m_timeoutMs);
  QirSslSetDeadline(m_sslContext, m_exchangeDeadline);
  QirSslAssignSocket(m_sslContext, m_socket);
  // The limits and the socket are set before this call so that the engine has them from its first
  // I/O. A failed start leaves the context and socket for Disconnect to release.
  if (QirSslStart(m_sslContext) != QIR_SSL_OK) return HTTP_CLIENT_ERROR_CONNECT;
  return HTTP_CLIENT_SUCCESS;
}

// Returns 1 when the session is ready, -1 when the certificate was refused and 0 for other
// failures. It alternates between sending what the engine has produced and feeding it what the
// peer answers, until the engine leaves its initial state.
int CTransportSSL::Handshake() {
  if (!m_sslContext || !IsConnected()) return 0;
  if (!QirSslIsInInitState(m_sslContext)) return 1;
  unsigned char* scratch = static_cast<unsigned char*>(malloc(SCRATCH_SIZE));
  if (!scratch) return 0;
  int result = 0;
  for (;;) {
    // Output goes first: the peer may be waiting for it, and receiving now could leave both sides
    // waiting.
    if (QirSslEncryptedDataReadyCount(m_sslContext) > 0) {
      size_t n = SCRATCH_SIZE;
      // The base method is named explicitly because this class's SendTimeout would call Handshake
      // again while the session is still starting.
      if (QirSslReadEncryptedData(m_sslContext, scratch, &n) != QIR_SSL_OK ||
          CTransport::SendTimeout(scratch, n) == -1) {
        Disconnect();
        // Disconnect has released the context, so the loop must end before the state test at its
        // foot.
        break;
      }
    } else {
      unsigned int ms = 0;
      long n = StepWait(&ms)
                   ? qir_socket_recv_timeout(m_socket, scratch, SCRATCH_SIZE, m_flags, TimeoutArg(ms))
                   : -1;
      // A close by the peer is a failure here, not an end of data, since the session was never
      // finished.
      if (n <= 0) {
        Disconnect();
        break;
      }
      QirSslResult r = QirSslWriteEncryptedData(m_sslContext, scratch, static_cast<size_t>(n));
      // Wanting more input only means that a record is incomplete; the loop goes on to receive the
      // rest.
      if (r != QIR_SSL_OK && r != QIR_SSL_ERROR_WANT_READ) {
        // After a refusal the connection is left open, and the -1 lets the caller tell this case
        // apart.
        result = r == QIR_SSL_ERROR_CERTIFICATE ? -1 : 0;
        break;
      }
    }
    if (!QirSslIsInInitState(m_sslContext)) {
      result = 1;
      break;
    }
  }
  free(scratch);
  return result;
}

// Returns the full length on success, -2 when the handshake refused the certificate and -1 for
// other failures. The first send on a new session completes the handshake before any data is
// written.
long CTransportSSL::SendTimeout(const void* data, size_t length) {
  if (m_type == TRANSPORT_TYPE_PLAIN) return CTransport::SendTimeout(data, length);
  if (!m_sslContext) return -1;
  if (QirSslIsInInitState(m_sslContext)) {
    int h = Handshake();
    if (h == -1) return -2;
    if (h == 0) return -1;
  }
  if (QirSslWriteDecryptedData(m_sslContext, data, length) != QIR_SSL_OK) {
    // A socket that failed or timed out under the session ends the
    // connection, as on the plain path.
    if (QirSslIsBroken(m_sslContext)) Disconnect();
    return -1;
  }
  if (QirSslEncryptedDataReadyCount(m_sslContext) > 0) {
    unsigned char* scratch = static_cast<unsigned char*>(malloc(SCRATCH_SIZE));
    if (!scratch) return -1;
    // Sends whatever encrypted output the engine left to its caller. If 5000 bytes are ready and
    // each read fills the buffer, they go out as 2048, 2048 and 904, each with a freshly computed
    // wait.
    while (QirSslEncryptedDataReadyCount(m_sslContext) > 0) {
      size_t n = SCRATCH_SIZE;
      unsigned int ms = 0;
      if (QirSslReadEncryptedData(m_sslContext, scratch, &n) != QIR_SSL_OK || !StepWait(&ms) ||
          qir_socket_send_timeout(m_socket, scratch, n, m_flags, TimeoutArg(ms)) == -1) {
        free(scratch);
        // A record that was sent only in part cannot be resumed by a later call, so the connection
        // ends.
        Disconnect();
        return -1;
      }
    }
    free(scratch);
  }
  return static_cast<long>(length);
}

HTTP_CLIENT_ERROR CTransportSSL::ReceiveTimeout(void* buffer, size_t size, size_t* received) {
  return ReceiveSsl(buffer, size, received, true);
}

HTTP_CLIENT_ERROR CTransportSSL::Receive(void* buffer, size_t size, size_t* received) {
  return ReceiveSsl(buffer, size, received, false);
}

// Serves both receive forms. Data already decrypted is returned first; only without it is the
// socket read and the engine fed.
HTTP_CLIENT_ERROR CTransportSSL::ReceiveSsl(void* buffer, size_t size, size_t* received, bool wait) {
  if (m_type == TRANSPORT_TYPE_PLAIN) {
    return wait ? CTransport::ReceiveTimeout(buffer, size, received)
                : CTransport::Receive(buffer, size, received);
  }
  *received = 0;
  if (!m_sslContext) return HTTP_CLIENT_ERROR_RECEIVE;
  // A receive that does not wait keeps the full time-out, so the EngineWait below changes nothing.
  unsigned int ms = m_timeoutMs;
  if (wait && !ReceiveWait(&ms)) {
    Disconnect();
    return HTTP_CLIENT_ERROR_RECEIVE;
  }
  // The old time-out comes back at every return from here on, including those after Disconnect.
  EngineWait bound(&m_sslContext, ms, m_timeoutMs);
  // Decrypted data must be used up before the socket is read, or the receive could wait for bytes
  // that have already arrived.
  if (QirSslDecryptedDataReadyCount(m_sslContext) != 1) {
    // The last read produced nothing: look at the socket itself.
    unsigned char* scratch = static_cast<unsigned char*>(malloc(SCRATCH_SIZE));
    if (!scratch) return HTTP_CLIENT_ERROR_NO_MEMORY;
    long n;
    QirSslResult fed;
    // Repeats until the engine has a whole record: one of 5000 bytes may need reads of 2048, 2048
    // and 904.
    do {
      n = wait ? qir_socket_recv_timeout(m_socket, scratch, SCRATCH_SIZE, m_flags, TimeoutArg(ms))
               : qir_socket_recv(m_socket, scratch, SCRATCH_SIZE, m_flags);
      if (n == 0) {
        free(scratch);
        Disconnect();
        return HTTP_CLIENT_ERROR_END_OF_DATA;
      }
      if (n < 0) {
        free(scratch);
        // Nothing is lost by leaving in the middle of a record, as the pieces read so far were
        // already fed to the engine.
        if (!wait && qir_get_last_error() == QIR_ERROR_AGAIN) return HTTP_CLIENT_ERROR_WOULD_BLOCK;
        Disconnect();
        return HTTP_CLIENT_ERROR_RECEIVE;
      }
      fed = QirSslWriteEncryptedData(m_sslContext, scratch, static_cast<size_t>(n));
    } while (fed == QIR_SSL_ERROR_WANT_READ);
    free(scratch);
    if (fed != QIR_SSL_OK || QirSslDecryptedDataReadyCount(m_sslContext) != 1)
      return HTTP_CLIENT_ERROR_RECEIVE;
  }
  // n goes in as the room in buffer and comes out as the number of bytes read.
  size_t n = size;
  QirSslReadDecryptedData(m_sslContext, buffer, &n);
  if (QirSslIsBroken(m_sslContext)) {
    // The socket failed or timed out inside the engine: the session cannot
    // go on.
    Disconnect();
    return HTTP_CLIENT_ERROR_RECEIVE;
  }
  *received = n;
  return HTTP_CLIENT_SUCCESS;
}
