// The Security framework as far as the TLS client uses it: secure-transport
// client sessions whose I/O runs through the caller's read and write
// functions, the break of the handshake once the server's certificates have
// arrived, and the trust object of the peer with its evaluation.
//
// Sessions, trust objects and certificates are CoreFoundation objects,
// released with CFRelease.
//
// "System trust" is OpenSSL's default verify paths (SSL_CERT_FILE and
// SSL_CERT_DIR name others) with the peer name checked against the server's
// certificate: a DNS name through the host-name check, an IP literal through
// the address check; only a DNS name is sent as the server name. A session
// without a peer name is never trusted by the system. Sessions keep no
// session cache and accept no tickets, so every handshake checks the peer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "macos/CoreFoundation.h"

typedef int32_t OSStatus;

enum : OSStatus {
  noErr = 0,
  errSecSuccess = 0,
  errSecParam = -50,
  errSecAllocate = -108,
  errSSLProtocol = -9800,
  errSSLNegotiation = -9801,
  errSSLFatalAlert = -9802,
  errSSLWouldBlock = -9803,
  errSSLClosedGraceful = -9805,
  errSSLClosedAbort = -9806,
  errSSLXCertChainInvalid = -9807,
  errSSLInternal = -9810,
  errSSLClosedNoNotify = -9816,
  errSSLPeerHandshakeFail = -9824,
  errSSLServerAuthCompleted = -9841,
};

typedef struct SSLContext* SSLContextRef;
typedef const void* SSLConnectionRef;
typedef struct __SecTrust* SecTrustRef;
typedef struct __SecCertificate* SecCertificateRef;

typedef enum { kSSLServerSide = 0, kSSLClientSide = 1 } SSLProtocolSide;
typedef enum { kSSLStreamType = 0, kSSLDatagramType = 1 } SSLConnectionType;
typedef enum { kSSLSessionOptionBreakOnServerAuth = 0 } SSLSessionOption;

typedef uint32_t SecTrustResultType;
enum : SecTrustResultType {
  kSecTrustResultInvalid = 0,
  kSecTrustResultProceed = 1,
  kSecTrustResultDeny = 3,
  kSecTrustResultUnspecified = 4,
  kSecTrustResultRecoverableTrustFailure = 5,
  kSecTrustResultFatalTrustFailure = 6,
  kSecTrustResultOtherError = 7,
};

// The session's I/O. A read function fills all *dataLength bytes or reports
// why not (errSSLClosedGraceful for the peer's close, errSSLWouldBlock,
// errSSLClosedAbort, errSSLInternal), with *dataLength set to the bytes it
// moved; a write function likewise.
typedef OSStatus (*SSLReadFunc)(SSLConnectionRef connection, void* data, size_t* dataLength);
typedef OSStatus (*SSLWriteFunc)(SSLConnectionRef connection, const void* data, size_t* dataLength);

// Only client stream sessions exist here; null for anything else.
SSLContextRef SSLCreateContext(CFAllocatorRef alloc, SSLProtocolSide side, SSLConnectionType type);
OSStatus SSLSetIOFuncs(SSLContextRef context, SSLReadFunc readFunc, SSLWriteFunc writeFunc);
OSStatus SSLSetConnection(SSLContextRef context, SSLConnectionRef connection);
OSStatus SSLSetPeerDomainName(SSLContextRef context, const char* name, size_t length);
OSStatus SSLSetSessionOption(SSLContextRef context, SSLSessionOption option, Boolean value);
// Runs the handshake: noErr when complete; errSSLServerAuthCompleted when
// the break option is set and the server's certificates have arrived (call
// again to finish; the peer is then accepted); else the failure.
OSStatus SSLHandshake(SSLContextRef context);
// The peer's trust object (the certificates the server sent, its own
// first); errSecParam before they have arrived.
OSStatus SSLCopyPeerTrust(SSLContextRef context, SecTrustRef* trust);
// Reads up to dataLength decrypted bytes; *processed the bytes produced.
// errSSLClosedGraceful once the peer has closed the session.
OSStatus SSLRead(SSLContextRef context, void* data, size_t dataLength, size_t* processed);
OSStatus SSLWrite(SSLContextRef context, const void* data, size_t dataLength, size_t* processed);
// Closes the session (close_notify after a completed handshake).
OSStatus SSLClose(SSLContextRef context);

// The system's verdict on the peer: kSecTrustResultUnspecified when the
// chain leads to a trusted root and names the peer, else
// kSecTrustResultRecoverableTrustFailure.
OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType* result);
CFIndex SecTrustGetCertificateCount(SecTrustRef trust);
// Borrowed from the trust object; null out of range.
SecCertificateRef SecTrustGetCertificateAtIndex(SecTrustRef trust, CFIndex index);
// The certificate's DER bytes; null when they cannot be had.
CFDataRef SecCertificateCopyData(SecCertificateRef certificate);
