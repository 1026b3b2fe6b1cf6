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
// the address check; only a DNS name is sent as the server name. Sessions
// share the store read from those paths until the paths, the bundle or the
// folders change (a session starts on what they hold at its start). A session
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
  errSSLXCertChainInvalid = -9807,  // the chain leads to no trusted root
  errSSLBadCert = -9808,            // a certificate of the chain is unusable for another reason
  errSSLInternal = -9810,
  errSSLCertExpired = -9814,      // a certificate of the chain has expired
  errSSLCertNotYetValid = -9815,  // a certificate of the chain is not valid yet
  errSSLClosedNoNotify = -9816,
  errSSLPeerHandshakeFail = -9824,
  errSSLServerAuthCompleted = -9841,
  errSSLHostNameMismatch = -9843,  // the server's certificate does not name the peer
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
// again to finish; the peer is then accepted); else the failure. Without
// the break a peer the system refuses ends the handshake with the reason:
// errSSLXCertChainInvalid, errSSLHostNameMismatch, errSSLCertExpired,
// errSSLCertNotYetValid or errSSLBadCert.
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

// --- keychain internet passwords
//
// The user's keychain is a store file of internet-password items, one per
// line: server, account, port (0: any), protocol (four characters, such as
// "htsx") and the password, separated by tabs (the password is the rest of
// the line; '#' starts a comment line). The file must be a regular file of
// the user with mode 0600: any other is refused as a whole. Nothing of it is
// ever logged; passwords handed out are wiped when freed.
typedef uint32_t FourCharCode;
typedef FourCharCode SecProtocolType;
typedef FourCharCode SecAuthenticationType;
typedef struct __SecKeychainItem* SecKeychainItemRef;
typedef struct SecKeychainAttributeList SecKeychainAttributeList;

enum : SecProtocolType { kSecProtocolTypeHTTPSProxy = 0x68747378 /* 'htsx' */ };

enum : OSStatus {
  errSecAuthFailed = -25293,
  errSecNoSuchKeychain = -25294,
  errSecInvalidKeychain = -25295,
  errSecItemNotFound = -25300,
};

#define kSecClass CFSTR("class")
#define kSecClassInternetPassword CFSTR("inet")
#define kSecMatchLimit CFSTR("m_Limit")
#define kSecMatchLimitAll CFSTR("m_LimitAll")
#define kSecMatchLimitOne CFSTR("m_LimitOne")
#define kSecReturnAttributes CFSTR("r_Attributes")
#define kSecAttrServer CFSTR("srvr")
#define kSecAttrAccount CFSTR("acct")
#define kSecAttrPort CFSTR("port")
#define kSecAttrProtocol CFSTR("ptcl")
#define kSecAttrProtocolHTTPSProxy CFSTR("htsx")

// Items of the internet-password class that match the query's
// kSecAttrProtocol, kSecAttrServer and kSecAttrAccount (each when given),
// as attribute dictionaries (server, account, protocol, and the port when
// not 0) without password data: an array for kSecMatchLimitAll, else the
// first item's dictionary. errSecItemNotFound when none matches; the store's
// own errors otherwise; errSecParam for a query of another class or without
// kSecReturnAttributes.
OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);
// The password of the first item with this server and account (exact
// bytes), port (0 matches any, and an item of port 0 matches every port) and
// protocol (0 any). The password goes to *passwordData (free it with
// SecKeychainItemFreeContent) and its length to *passwordLength. The search
// list, security domain, path and authentication type are ignored; no item
// reference is handed out (*itemRef null).
OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength,
                                         const char* serverName, UInt32 securityDomainLength,
                                         const char* securityDomain, UInt32 accountNameLength,
                                         const char* accountName, UInt32 pathLength, const char* path,
                                         uint16_t port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType, UInt32* passwordLength,
                                         void** passwordData, SecKeychainItemRef* itemRef);
// Wipes and frees what SecKeychainFindInternetPassword handed out.
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data);

namespace macos {

// The keychain's store file. Until set, the environment's
// MIVRA_KEYCHAIN_FILE; an empty path names none (no item is found).
void SetKeychainFile(const char* path);
void ResetKeychainFile();

}  // namespace macos
