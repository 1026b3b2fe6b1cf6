// The TLS client over the Security framework: client sessions on a
// connected socket, the handshake with the peer check (system trust first,
// then the caller's verify callback on the chain the server sent), reads and
// writes, and the fixed results of what this engine does not support.
#include "net/tls/qir_ssl.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "macos/security/Security.h"
#include "macos/syslog.h"
#include "platform/contract_check.h"
#include "platform/qir_error.h"
#include "platform/os/qir_socket.h"
#include "platform/os/qir_time.h"

namespace {

// The context handle.
struct QirSslContext {
  SSLContextRef session;  // owned
  bool lastReadEmpty;     // the last decrypted read produced no bytes
  bool serverSide;
  QirSslVerifyCallback callback;
  void* context;
  uint64_t socket;
  bool hasSocket;
  int timeoutMs;      // bound of one engine operation's socket I/O, -1 none
  uint64_t limit;     // no operation's I/O goes past this point, 0 none
  uint64_t deadline;  // when the running operation's I/O gives up
  bool broken;        // the socket failed or timed out under the session
};

// Starts the time-out of one engine operation (a handshake step, a read, a
// write, the close): all the socket I/O it does together is bounded by it,
// so a peer that trickles bytes cannot stretch it.
// The context's limit, when it has one, cuts that time-out.
void Arm(QirSslContext* c) {
  if (c->timeoutMs >= 0) c->deadline = qir_monotonic_ms() + static_cast<uint64_t>(c->timeoutMs);
  if (c->limit != 0 && (c->timeoutMs < 0 || c->limit < c->deadline)) c->deadline = c->limit;
}

// What is left of the running operation's time-out (-1: no bound); 0 once
// it has run out.
int Remaining(const QirSslContext* c) {
  if (c->timeoutMs < 0 && c->limit == 0) return -1;
  const uint64_t now = qir_monotonic_ms();
  if (now >= c->deadline) return 0;
  const uint64_t left = c->deadline - now;
  return left > 0x7fffffffu ? 0x7fffffff : static_cast<int>(left);
}

QirSslContext* Ctx(void* handle) { return static_cast<QirSslContext*>(handle); }

// The most a chain buffer or one certificate in it may take.
constexpr size_t kChainLimit = 536870912;

const char* ResultText(QirSslResult r) {
  switch (r) {
    case QIR_SSL_ERROR_INTERNAL: return "Internal error in the underlying implementations";
    case QIR_SSL_ERROR_NOT_IMPLEMENTED:
      return "Functionality not implemented for current underlying implementation";
    case QIR_SSL_ERROR_PARAMETER: return "Incorrect parameters";
    case QIR_SSL_ERROR_CERTIFICATE: return "Incorrect/unknown certificate or key format";
    case QIR_SSL_ERROR_NO_MEMORY: return "Not enough memory to finish current operation";
    case QIR_SSL_ERROR_BUFFER_TOO_SMALL: return "Passed in buffer was too small for resulting data";
    default: return "";
  }
}

void LogFailure(const char* text) { macos::syslog(LOG_ERR, "SSL verification failed: %s", text); }

// What a refusal of the verify callback becomes. The bare numbers are
// results no verifier of this system gives a name to; a callback may still
// return them.
QirSslResult CallbackRefusal(QirVerifyTrustResult v) {
  switch (v) {
    case QIR_VT_NOT_DECIDED:
    case QIR_VT_FILE_ERROR:
    case 19:
    case 20:
    case 24:
    case QIR_VT_MISSING_AUTHENTICATED_ATTRIBUTE:
    case QIR_VT_DOWNLOAD_FAILED:
    case QIR_VT_NO_SUCH_FILE:
    case QIR_VT_CACHE_DIRECTORY: return QIR_SSL_ERROR_INTERNAL;
    case QIR_VT_NO_HASH_OBJECT:
    case 31:
    case QIR_VT_NOT_HTTP_ADDRESS: return QIR_SSL_ERROR_NOT_IMPLEMENTED;
    case 3:
    case QIR_VT_NO_STORE:
    case QIR_VT_MISSING_FUNCTION:
    case QIR_VT_BAD_ARGUMENT: return QIR_SSL_ERROR_PARAMETER;
    case QIR_VT_NO_MEMORY: return QIR_SSL_ERROR_NO_MEMORY;
    case 43: return QIR_SSL_ERROR_BUFFER_TOO_SMALL;
    default: break;
  }
  if (v > QIR_VT_OK && v <= QIR_VT_LAST) return QIR_SSL_ERROR_CERTIFICATE;
  return QIR_SSL_ERROR_PARAMETER;
}

// --- the session's I/O: the socket, every wait bounded by the context's
// time-out. MSG_NOSIGNAL is the platform layer's on every send.

OSStatus ReadCallback(SSLConnectionRef connection, void* data, size_t* dataLength) {
  auto* c = static_cast<QirSslContext*>(const_cast<void*>(connection));
  const size_t want = *dataLength;
  size_t got = 0;
  OSStatus st = noErr;
  if (c->broken) {
    *dataLength = 0;
    return errSSLInternal;
  }
  while (got < want) {
    // What is there already is taken without a wait; only an empty socket
    // is waited on, within what is left of the time-out.
    char* at = static_cast<char*>(data) + got;
    long n = qir_socket_recv(c->socket, at, want - got, 0);
    if (n < 0 && qir_get_last_error() == QIR_ERROR_AGAIN) {
      const int ms = Remaining(c);
      if (ms == 0) {
        qir_set_last_error(QIR_ERROR_TIMEOUT);
      } else {
        n = qir_socket_recv_timeout(c->socket, at, want - got, 0, ms);
      }
    }
    if (n == 0) {
      st = errSSLClosedGraceful;
      break;
    }
    if (n < 0) {
      const int e = qir_get_last_error();
      if (e == QIR_ERROR_AGAIN) {
        st = errSSLWouldBlock;
      } else {
        st = e == QIR_ERROR_CONN_RESET ? errSSLClosedAbort : errSSLInternal;
        c->broken = true;
      }
      break;
    }
    got += static_cast<size_t>(n);
  }
  *dataLength = got;
  return st;
}

OSStatus WriteCallback(SSLConnectionRef connection, const void* data, size_t* dataLength) {
  auto* c = static_cast<QirSslContext*>(const_cast<void*>(connection));
  const int ms = c->broken ? 0 : Remaining(c);
  long n = ms == 0 ? -1 : qir_socket_send_timeout(c->socket, data, *dataLength, 0, ms);
  if (ms == 0) qir_set_last_error(QIR_ERROR_TIMEOUT);
  if (n < 0) {
    *dataLength = 0;
    if (qir_get_last_error() == QIR_ERROR_AGAIN) return errSSLWouldBlock;
    c->broken = true;
    return errSSLInternal;
  }
  *dataLength = static_cast<size_t>(n);
  return noErr;
}

// Builds the chain buffer of the trust object's certificates; a result
// other than 0 is logged here.
QirSslResult BuildChain(SecTrustRef trust, unsigned char** out, size_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  const CFIndex count = SecTrustGetCertificateCount(trust);
  if (count < 1) {
    LogFailure("No certificate in chain");
    return QIR_SSL_ERROR_NO_PEER_CERTIFICATE;
  }
  CFDataRef first = SecCertificateCopyData(SecTrustGetCertificateAtIndex(trust, 0));
  if (!first) {
    LogFailure("Failed to get certificate data for certificate #0");
    return QIR_SSL_ERROR_INTERNAL;
  }
  const size_t firstLength = static_cast<size_t>(CFDataGetLength(first));
  // count x (2 x the first certificate's length + 8), within the limit.
  size_t size = 0;
  bool fits = firstLength <= kChainLimit && static_cast<size_t>(count) <= kChainLimit / (2 * firstLength + 8);
  if (fits) size = static_cast<size_t>(count) * (2 * firstLength + 8);
  unsigned char* buffer = fits ? static_cast<unsigned char*>(malloc(size)) : nullptr;
  if (!buffer) {
    CFRelease(first);
    LogFailure("Insufficient memory");
    return QIR_SSL_ERROR_NO_MEMORY;
  }
  size_t length = 0;
  QirSslResult result = QIR_SSL_OK;
  for (CFIndex i = 0; i < count && result == QIR_SSL_OK; ++i) {
    CFDataRef der = i == 0 ? first : SecCertificateCopyData(SecTrustGetCertificateAtIndex(trust, i));
    if (!der) {
      macos::syslog(LOG_ERR, "SSL verification failed: Failed to get certificate data for certificate #%u",
                    static_cast<unsigned>(i));
      result = QIR_SSL_ERROR_INTERNAL;
      break;
    }
    const size_t n = static_cast<size_t>(CFDataGetLength(der));
    const size_t need = length + sizeof(uint32_t) + n;
    if (n > kChainLimit || need > kChainLimit) {
      result = QIR_SSL_ERROR_NO_MEMORY;
    } else if (need > size) {
      size_t grown = 2 * need > 2 * size ? 2 * need : 2 * size;
      if (grown > kChainLimit) grown = kChainLimit;
      auto* bigger = static_cast<unsigned char*>(realloc(buffer, grown));
      if (!bigger) {
        result = QIR_SSL_ERROR_NO_MEMORY;
      } else {
        buffer = bigger;
        size = grown;
      }
    }
    if (result == QIR_SSL_OK) {
      length += QirChainWriteRecord(buffer + length, CFDataGetBytePtr(der), static_cast<uint32_t>(n));
    } else {
      LogFailure("Insufficient memory");
    }
    CFRelease(der);
  }
  if (result != QIR_SSL_OK) {
    free(buffer);
    return result;
  }
  *out = buffer;
  *outLength = length;
  return QIR_SSL_OK;
}

}  // namespace

QirSslResult QirSslGlobalInit() { return QIR_SSL_OK; }
void QirSslGlobalDeinit() {}
bool QirSslIsGlobalInit() { return true; }
QirSslResult QirSslGlobalSetSessionTimeout(uint32_t) { return QIR_SSL_ERROR_NOT_IMPLEMENTED; }

QirSslResult QirSslCreateCredential(const void*, unsigned int, _QIR_SSL_CERT_TYPE, const void*, unsigned int,
                                    _QIR_SSL_KEY_TYPE, const char*, unsigned short*, unsigned int,
                                    void** credential) {
  if (credential) *credential = nullptr;
  return QIR_SSL_ERROR_NOT_IMPLEMENTED;
}

void QirSslReleaseCredential(void*) {}

QirSslResult QirSslInitAsServer(void*, QirSslVerifyCallback, void*, void** handle, unsigned int* detail) {
  if (handle) *handle = nullptr;
  if (detail) *detail = 0;
  return QIR_SSL_ERROR_NOT_IMPLEMENTED;
}

QirSslResult QirSslInitAsClient(const char* host, const void*, void*, unsigned short*, unsigned int,
                                QirSslVerifyCallback callback, void* context, void** handle,
                                unsigned int* detail) {
  if (detail) *detail = 0;
  if (!handle) return QIR_SSL_ERROR_PARAMETER;
  auto* c = static_cast<QirSslContext*>(calloc(1, sizeof(QirSslContext)));
  if (!c) {
    *handle = nullptr;
    return QIR_SSL_ERROR_NO_MEMORY;
  }
  c->timeoutMs = -1;
  c->session = SSLCreateContext(kCFAllocatorDefault, kSSLClientSide, kSSLStreamType);
  bool ok = c->session && SSLSetIOFuncs(c->session, ReadCallback, WriteCallback) == noErr;
  if (ok && host) ok = SSLSetPeerDomainName(c->session, host, strlen(host)) == noErr;
  c->serverSide = false;
  c->callback = callback;
  c->context = context;
  *handle = c;
  return ok ? QIR_SSL_OK : QIR_SSL_ERROR_INTERNAL;
}

void QirSslSetTimeout(void* handle, unsigned int ms) {
  QIR_CONTRACT(handle, "QirSslSetTimeout: handle");
  Ctx(handle)->timeoutMs = ms == 0 ? -1 : ms > 0x7fffffffu ? 0x7fffffff : static_cast<int>(ms);
}

void QirSslSetDeadline(void* handle, uint64_t deadlineMs) {
  QIR_CONTRACT(handle, "QirSslSetDeadline: handle");
  Ctx(handle)->limit = deadlineMs;
}

int QirSslAssignSocket(void* handle, uint64_t socket) {
  QIR_CONTRACT(handle, "QirSslAssignSocket: handle");
  QirSslContext* c = Ctx(handle);
  // The socket stays in non-blocking mode: the I/O functions wait on it
  // themselves, within the time-out, and a later switch back to plain
  // operation finds the mode the plain transport relies on.
  qir_socket_set_opt(socket, QIR_SO_NONBLOCK, 1u);
  c->socket = socket;
  c->hasSocket = true;
  return SSLSetConnection(c->session, c);
}

QirSslResult QirSslStart(void* handle) {
  QIR_CONTRACT(handle, "QirSslStart: handle");
  QirSslContext* c = Ctx(handle);
  if (c->serverSide) {
    LogFailure("Server side not implemented");
    return QIR_SSL_ERROR_NOT_IMPLEMENTED;
  }
  // Without a verify callback nothing can overrule the system: the handshake
  // runs through without the break, and a peer the system refuses ends it
  // with the system's own status (chain not trusted, host name mismatch,
  // certificate expired or not yet valid, bad certificate).
  SSLSetSessionOption(c->session, kSSLSessionOptionBreakOnServerAuth, c->callback != nullptr);
  Arm(c);
  OSStatus st = SSLHandshake(c->session);
  if (!c->callback && st == noErr) return QIR_SSL_OK;
  if (st != errSSLServerAuthCompleted || !c->callback) {
    macos::syslog(LOG_ERR, "SSL verification failed: Handshake failed; OS status: %d", static_cast<int>(st));
    return QIR_SSL_ERROR_INTERNAL;
  }
  SecTrustRef trust = nullptr;
  if (SSLCopyPeerTrust(c->session, &trust) != noErr || !trust) {
    LogFailure("Failed to copy peer trust.");
    return QIR_SSL_ERROR_INTERNAL;
  }
  SecTrustResultType verdict = kSecTrustResultFatalTrustFailure;
  if (SecTrustEvaluate(trust, &verdict) == noErr &&
      (verdict == kSecTrustResultProceed || verdict == kSecTrustResultUnspecified)) {
    CFRelease(trust);
    Arm(c);
    return SSLHandshake(c->session) == noErr ? QIR_SSL_OK : QIR_SSL_ERROR_INTERNAL;
  }
  unsigned char* chain = nullptr;
  size_t chainLength = 0;
  QirSslResult built = BuildChain(trust, &chain, &chainLength);
  CFRelease(trust);
  if (built != QIR_SSL_OK) return built;
  unsigned int detailWord = 0;
  QirVerifyTrustResult v = c->callback(chain, static_cast<unsigned long>(chainLength), c->context,
                                       &detailWord);
  Arm(c);
  QirSslResult result = v == QIR_VT_OK
                            ? (SSLHandshake(c->session) == noErr ? QIR_SSL_OK : QIR_SSL_ERROR_INTERNAL)
                            : CallbackRefusal(v);
  free(chain);
  if (result != QIR_SSL_OK) LogFailure(ResultText(result));
  return result;
}

QirSslResult QirSslReadDecryptedData(void* handle, void* buffer, size_t* size) {
  QIR_CONTRACT(handle, "QirSslReadDecryptedData: handle");
  if (!buffer || !size) return QIR_SSL_ERROR_PARAMETER;
  QirSslContext* c = Ctx(handle);
  size_t produced = 0;
  Arm(c);
  OSStatus st = SSLRead(c->session, buffer, *size, &produced);
  c->lastReadEmpty = produced == 0;
  *size = produced;
  return st == noErr ? QIR_SSL_OK : QIR_SSL_ERROR_INTERNAL;
}

QirSslResult QirSslWriteDecryptedData(void* handle, const void* data, size_t length) {
  QIR_CONTRACT(handle, "QirSslWriteDecryptedData: handle");
  if (!data) return QIR_SSL_ERROR_PARAMETER;
  size_t written = 0;
  Arm(Ctx(handle));
  return SSLWrite(Ctx(handle)->session, data, length, &written) == noErr ? QIR_SSL_OK
                                                                         : QIR_SSL_ERROR_INTERNAL;
}

int QirSslDecryptedDataReadyCount(void* handle) {
  QIR_CONTRACT(handle, "QirSslDecryptedDataReadyCount: handle");
  return Ctx(handle)->lastReadEmpty ? 0 : 1;
}

bool QirSslIsBroken(void* handle) { return handle && Ctx(handle)->broken; }

int QirSslEncryptedDataReadyCount(void*) { return 0; }

QirSslResult QirSslReadEncryptedData(void* handle, void* buffer, size_t* size) {
  QIR_CONTRACT(handle, "QirSslReadEncryptedData: handle");
  if (!buffer || !size) return QIR_SSL_ERROR_PARAMETER;
  *size = 0;
  return QIR_SSL_OK;
}

QirSslResult QirSslWriteEncryptedData(void*, const void*, size_t) { return QIR_SSL_OK; }

bool QirSslIsInInitState(void*) { return false; }

void QirSslReleaseContext(void* handle) {
  QIR_CONTRACT(handle, "QirSslReleaseContext: handle");
  QirSslContext* c = Ctx(handle);
  if (c->session) {
    // A socket that failed or timed out takes no close_notify: the write
    // would only wait out the time-out again.
    if (!c->broken) {
      Arm(c);
      SSLClose(c->session);
    }
    CFRelease(c->session);
  }
  free(c);
}
