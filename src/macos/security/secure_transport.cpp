// Secure-transport client sessions over OpenSSL's libssl: a BIO of our own
// that moves the bytes through the caller's read and write functions, the
// handshake's break once the server's certificates have arrived (the
// certificate-verify callback runs the system verification, keeps the chain
// the server sent and pauses the handshake), and the peer's trust object.
#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "macos/cf_object_base.h"
#include "macos/security/Security.h"

struct __SecCertificate : __CFObject {
  explicit __SecCertificate(X509* c) : __CFObject(kOther), cert(c) {}
  ~__SecCertificate() override { X509_free(cert); }
  X509* cert;
};

struct __SecTrust : __CFObject {
  __SecTrust() : __CFObject(kOther) {}
  ~__SecTrust() override {
    for (size_t i = 0; i < count; ++i) CFRelease(certs[i]);
    delete[] certs;
  }
  SecCertificateRef* certs = nullptr;
  size_t count = 0;
  bool systemTrusted = false;
};

struct SSLContext : __CFObject {
  SSLContext() : __CFObject(kOther) {}
  ~SSLContext() override {
    if (ssl) SSL_free(ssl);  // frees the BIO too
    if (ctx) SSL_CTX_free(ctx);
    if (peerChain) sk_X509_pop_free(peerChain, X509_free);
  }
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  SSLReadFunc readFunc = nullptr;
  SSLWriteFunc writeFunc = nullptr;
  SSLConnectionRef connection = nullptr;
  bool hasConnection = false;
  std::string peerName;
  bool breakOnServerAuth = false;
  bool started = false;       // the BIO and the peer name are in place
  bool certsArrived = false;  // the verify callback has run once
  bool resumed = false;       // the caller went on after the break
  bool systemTrusted = false;
  OSStatus refusal = noErr;   // why the system refused the peer
  bool done = false;          // the handshake completed
  bool closed = false;        // SSLClose ran
  OSStatus ioStatus = noErr;  // the last failure of the caller's I/O functions
  STACK_OF(X509) * peerChain = nullptr;
};

namespace {

// --- the BIO over the caller's I/O functions

int BioWrite(BIO* bio, const char* data, size_t n, size_t* written) {
  auto* c = static_cast<SSLContext*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *written = 0;
  if (!c || !c->writeFunc || !c->hasConnection) return 0;
  size_t len = n;
  OSStatus st = c->writeFunc(c->connection, data, &len);
  if (len > 0) {
    *written = len;
    return 1;
  }
  if (st == errSSLWouldBlock) {
    BIO_set_retry_write(bio);
  } else {
    c->ioStatus = st == noErr ? errSSLClosedAbort : st;
  }
  return 0;
}

int BioRead(BIO* bio, char* data, size_t n, size_t* read) {
  auto* c = static_cast<SSLContext*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *read = 0;
  if (!c || !c->readFunc || !c->hasConnection) return 0;
  size_t len = n;
  OSStatus st = c->readFunc(c->connection, data, &len);
  if (len > 0) {
    // Bytes that came before a failure are handed on; the failure shows on
    // the next read.
    *read = len;
    return 1;
  }
  if (st == errSSLWouldBlock) {
    BIO_set_retry_read(bio);
  } else if (st != errSSLClosedGraceful) {
    c->ioStatus = st == noErr ? errSSLInternal : st;
  } else {
    c->ioStatus = errSSLClosedGraceful;
  }
  return 0;
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* CallbackBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "secure transport I/O");
    if (m) {
      BIO_meth_set_write_ex(m, BioWrite);
      BIO_meth_set_read_ex(m, BioRead);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// --- the system's trust store

// The identity and change times of a file or folder ("-" when missing).
std::string Stamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) +
         ' ' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' +
         std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec);
}

// The default verify paths as they stand now (what SSL_CERT_FILE and
// SSL_CERT_DIR name, else the built-in ones) with the stamps of the bundle
// and of the folders: a store loaded for the same key has the same contents.
std::string DefaultPathsKey() {
  const char* file = secure_getenv(X509_get_default_cert_file_env());
  if (!file) file = X509_get_default_cert_file();
  const char* dirs = secure_getenv(X509_get_default_cert_dir_env());
  if (!dirs) dirs = X509_get_default_cert_dir();
  std::string key = std::string(file) + '\n' + Stamp(file) + '\n';
  const std::string list = dirs;
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(at, end - at);
    key += dir + '\n' + Stamp(dir) + '\n';
    at = end + 1;
  }
  return key;
}

// A new reference to the store of the default verify paths, or null. Reading
// the bundle takes tens of milliseconds, longer than a whole exchange with a
// near server, so sessions share one store for as long as the paths, the
// bundle and the folders stay the same (a certificate found in a folder
// stays in the store).
X509_STORE* SystemStore() {
  static std::mutex lock;
  static X509_STORE* cached = nullptr;  // kept for the process's lifetime
  static std::string cachedKey;
  const std::string key = DefaultPathsKey();
  std::lock_guard<std::mutex> hold(lock);
  if (!cached || key != cachedKey) {
    X509_STORE* fresh = X509_STORE_new();
    if (!fresh || X509_STORE_set_default_paths(fresh) != 1) {
      X509_STORE_free(fresh);
      ERR_clear_error();
      return nullptr;
    }
    X509_STORE_free(cached);
    cached = fresh;
    cachedKey = key;
  }
  return X509_STORE_up_ref(cached) ? cached : nullptr;
}

// --- the peer check

int g_contextIndex = -1;
std::once_flag g_indexOnce;

int ContextIndex() {
  std::call_once(g_indexOnce,
                 [] { g_contextIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  return g_contextIndex;
}

// The certificates the server sent, its own first (new references).
STACK_OF(X509) * PeerSentChain(X509_STORE_CTX* store) {
  STACK_OF(X509)* chain = sk_X509_new_null();
  if (!chain) return nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  auto push = [&](X509* c) {
    if (!c || !X509_up_ref(c)) return false;
    if (!sk_X509_push(chain, c)) {
      X509_free(c);
      return false;
    }
    return true;
  };
  bool ok = !leaf || push(leaf);
  for (int i = 0; ok && sent && i < sk_X509_num(sent); ++i) {
    X509* c = sk_X509_value(sent, i);
    if (c != leaf) ok = push(c);
  }
  if (!ok) {
    sk_X509_pop_free(chain, X509_free);
    return nullptr;
  }
  return chain;
}

// The status of a peer the system refused, from the verification's result.
OSStatus RefusalStatus(int error) {
  switch (error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return errSSLHostNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED: return errSSLCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return errSSLCertNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return errSSLXCertChainInvalid;
    default: return errSSLBadCert;
  }
}

// Called by the handshake when the server's certificates have arrived.
int VerifyCertificates(X509_STORE_CTX* store, void*) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  SSLContext* c = ssl ? static_cast<SSLContext*>(SSL_get_ex_data(ssl, ContextIndex())) : nullptr;
  if (!c) return 0;
  if (c->certsArrived) {
    // Called again after the break: the caller has decided to go on.
    return c->resumed ? 1 : 0;
  }
  c->certsArrived = true;
  if (c->peerChain) sk_X509_pop_free(c->peerChain, X509_free);
  c->peerChain = PeerSentChain(store);
  // The system verification: the default verify paths and the peer name
  // (the parameters the session set). Without a name nothing is trusted.
  const bool chainTrusted = X509_verify_cert(store) == 1;
  c->systemTrusted = chainTrusted && !c->peerName.empty();
  if (!chainTrusted) {
    c->refusal = RefusalStatus(X509_STORE_CTX_get_error(store));
  } else if (!c->systemTrusted) {
    c->refusal = errSSLHostNameMismatch;
  }
  if (c->breakOnServerAuth) {
    // Suspends the handshake: SSL_do_handshake returns with
    // SSL_ERROR_WANT_RETRY_VERIFY and calls this again when resumed.
    return SSL_set_retry_verify(ssl) ? 1 : 0;
  }
  return c->systemTrusted ? 1 : 0;
}

// Puts the BIO, the peer name and the server name in place before the
// first handshake step.
bool StartSession(SSLContext* c) {
  if (c->started) return true;
  if (!c->ssl || !c->readFunc || !c->writeFunc) return false;
  BIO* bio = BIO_new(CallbackBioMethod());
  if (!bio) return false;
  BIO_set_data(bio, c);
  SSL_set_bio(c->ssl, bio, bio);
  if (!c->peerName.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(c->ssl);
    in6_addr probe6;
    in_addr probe4;
    const bool ip = inet_pton(AF_INET, c->peerName.c_str(), &probe4) == 1 ||
                    inet_pton(AF_INET6, c->peerName.c_str(), &probe6) == 1;
    if (ip) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, c->peerName.c_str()) != 1) return false;
    } else {
      if (SSL_set1_host(c->ssl, c->peerName.c_str()) != 1) return false;
      SSL_set_hostflags(c->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set_tlsext_host_name(c->ssl, c->peerName.c_str()) != 1) return false;
    }
  }
  c->started = true;
  return true;
}

// The status of a failed libssl call.
OSStatus FailureStatus(SSLContext* c, int ret) {
  int e = SSL_get_error(c->ssl, ret);
  ERR_clear_error();
  switch (e) {
    case SSL_ERROR_ZERO_RETURN: return errSSLClosedGraceful;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: return c->ioStatus != noErr ? c->ioStatus : errSSLWouldBlock;
    default: break;
  }
  if (c->ioStatus == errSSLClosedGraceful) return errSSLClosedNoNotify;
  if (c->ioStatus != noErr) return c->ioStatus;
  return errSSLProtocol;
}

}  // namespace

SSLContextRef SSLCreateContext(CFAllocatorRef, SSLProtocolSide side, SSLConnectionType type) {
  if (side != kSSLClientSide || type != kSSLStreamType) return nullptr;
  auto* c = new (std::nothrow) SSLContext();
  if (!c) return nullptr;
  c->ctx = SSL_CTX_new(TLS_client_method());
  if (c->ctx) {
    X509_STORE* store = SystemStore();
    if (store)
      SSL_CTX_set_cert_store(c->ctx, store);  // takes the reference
    else
      SSL_CTX_set_default_verify_paths(c->ctx);
    SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(c->ctx, VerifyCertificates, nullptr);
    SSL_CTX_set_session_cache_mode(c->ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(c->ctx, SSL_OP_NO_TICKET);
    c->ssl = SSL_new(c->ctx);
  }
  if (!c->ssl || !SSL_set_ex_data(c->ssl, ContextIndex(), c)) {
    ERR_clear_error();
    delete c;
    return nullptr;
  }
  SSL_set_read_ahead(c->ssl, 0);
  SSL_set_connect_state(c->ssl);
  return c;
}

OSStatus SSLSetIOFuncs(SSLContextRef c, SSLReadFunc readFunc, SSLWriteFunc writeFunc) {
  if (!c || !readFunc || !writeFunc || c->started) return errSecParam;
  c->readFunc = readFunc;
  c->writeFunc = writeFunc;
  return noErr;
}

OSStatus SSLSetConnection(SSLContextRef c, SSLConnectionRef connection) {
  if (!c) return errSecParam;
  c->connection = connection;
  c->hasConnection = true;
  return noErr;
}

OSStatus SSLSetPeerDomainName(SSLContextRef c, const char* name, size_t length) {
  if (!c || (!name && length) || c->started) return errSecParam;
  if (name && memchr(name, '\0', length)) return errSecParam;
  try {
    c->peerName.assign(name ? name : "", length);
  } catch (const std::bad_alloc&) {
    return errSecAllocate;
  }
  return noErr;
}

OSStatus SSLSetSessionOption(SSLContextRef c, SSLSessionOption option, Boolean value) {
  if (!c || option != kSSLSessionOptionBreakOnServerAuth) return errSecParam;
  c->breakOnServerAuth = value != 0;
  return noErr;
}

OSStatus SSLHandshake(SSLContextRef c) {
  if (!c || !c->hasConnection) return errSecParam;
  if (c->done) return noErr;
  if (c->closed) return errSSLClosedAbort;
  if (!StartSession(c)) {
    ERR_clear_error();
    return errSSLInternal;
  }
  if (c->certsArrived) c->resumed = true;
  c->ioStatus = noErr;
  int r = SSL_do_handshake(c->ssl);
  if (r == 1) {
    c->done = true;
    return noErr;
  }
  if (SSL_get_error(c->ssl, r) == SSL_ERROR_WANT_RETRY_VERIFY) {
    ERR_clear_error();
    return errSSLServerAuthCompleted;
  }
  if (c->certsArrived && !c->resumed && !c->systemTrusted) {
    ERR_clear_error();
    return c->refusal;
  }
  OSStatus st = FailureStatus(c, r);
  return st == errSSLProtocol ? errSSLPeerHandshakeFail : st;
}

OSStatus SSLCopyPeerTrust(SSLContextRef c, SecTrustRef* trust) {
  if (!trust) return errSecParam;
  *trust = nullptr;
  if (!c || !c->certsArrived || !c->peerChain) return errSecParam;
  auto* t = new (std::nothrow) __SecTrust();
  if (!t) return errSecAllocate;
  const int n = sk_X509_num(c->peerChain);
  t->certs = new (std::nothrow) SecCertificateRef[n > 0 ? n : 1];
  if (!t->certs) {
    CFRelease(static_cast<__CFObject*>(t));
    return errSecAllocate;
  }
  for (int i = 0; i < n; ++i) {
    X509* x = sk_X509_value(c->peerChain, i);
    if (!X509_up_ref(x)) break;
    auto* cert = new (std::nothrow) __SecCertificate(x);
    if (!cert) {
      X509_free(x);
      CFRelease(static_cast<__CFObject*>(t));
      return errSecAllocate;
    }
    t->certs[t->count++] = cert;
  }
  t->systemTrusted = c->systemTrusted;
  *trust = t;
  return noErr;
}

OSStatus SSLRead(SSLContextRef c, void* data, size_t dataLength, size_t* processed) {
  if (processed) *processed = 0;
  if (!c || !processed || (!data && dataLength)) return errSecParam;
  if (!c->done || c->closed) return errSSLClosedAbort;
  if (dataLength == 0) return noErr;
  c->ioStatus = noErr;
  size_t n = 0;
  int r = SSL_read_ex(c->ssl, data, dataLength, &n);
  if (r == 1) {
    *processed = n;
    return noErr;
  }
  OSStatus st = FailureStatus(c, r);
  if (st == errSSLClosedGraceful) {
    // The peer's close_notify is answered with ours, as TLS asks.
    SSL_shutdown(c->ssl);
    ERR_clear_error();
  }
  return st;
}

OSStatus SSLWrite(SSLContextRef c, const void* data, size_t dataLength, size_t* processed) {
  if (processed) *processed = 0;
  if (!c || !processed || (!data && dataLength)) return errSecParam;
  if (!c->done || c->closed) return errSSLClosedAbort;
  if (dataLength == 0) return noErr;
  c->ioStatus = noErr;
  size_t n = 0;
  int r = SSL_write_ex(c->ssl, data, dataLength, &n);
  if (r == 1) {
    *processed = n;
    return noErr;
  }
  return FailureStatus(c, r);
}

OSStatus SSLClose(SSLContextRef c) {
  if (!c) return errSecParam;
  if (c->closed) return noErr;
  c->closed = true;
  if (c->done && c->started) {
    // One close_notify; the peer's answer is not awaited.
    SSL_shutdown(c->ssl);
    ERR_clear_error();
  }
  return noErr;
}

OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType* result) {
  if (!trust || !result) return errSecParam;
  *result = trust->systemTrusted ? kSecTrustResultUnspecified : kSecTrustResultRecoverableTrustFailure;
  return noErr;
}

CFIndex SecTrustGetCertificateCount(SecTrustRef trust) {
  return trust ? static_cast<CFIndex>(trust->count) : 0;
}

SecCertificateRef SecTrustGetCertificateAtIndex(SecTrustRef trust, CFIndex index) {
  if (!trust || index < 0 || static_cast<size_t>(index) >= trust->count) return nullptr;
  return trust->certs[index];
}

CFDataRef SecCertificateCopyData(SecCertificateRef certificate) {
  if (!certificate || !certificate->cert) return nullptr;
  unsigned char* der = nullptr;
  int n = i2d_X509(certificate->cert, &der);
  if (n <= 0 || !der) return nullptr;
  CFDataRef data = CFDataCreate(nullptr, der, n);
  OPENSSL_free(der);
  return data;
}
