// The TLS client: a procedural interface that puts a TLS client session on a
// connected TCP socket, over the Security framework's secure transport and
// trust evaluation. The system's trust evaluation (which includes the match
// of the peer name) decides first; only when it refuses the server is the
// whole chain the server sent handed to the caller's verify callback, whose
// verdict decides. Without a callback the system's verdict is final: a peer
// it refuses ends the handshake (200) with the system's status in the log
// line "Handshake failed; OS status: %d".
//
// The server-side, credential and encrypted-side operations belong to engines
// that work on memory buffers; this engine has none and they keep fixed
// results. Every operation taking a context requires a non-null one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/verify_trust_result.h"

// Results of the interface.
typedef unsigned int QirSslResult;
enum : QirSslResult {
  QIR_SSL_OK = 0,
  QIR_SSL_ERROR_INTERNAL = 200,         // the engine or the system failed
  QIR_SSL_ERROR_NOT_IMPLEMENTED = 201,  // not implemented by this engine
  QIR_SSL_ERROR_PARAMETER = 202,        // incorrect parameters
  QIR_SSL_ERROR_CERTIFICATE = 203,      // peer certificate refused, or unknown certificate or key format
  QIR_SSL_ERROR_NO_MEMORY = 204,
  QIR_SSL_ERROR_NO_PEER_CERTIFICATE = 205,
  QIR_SSL_ERROR_WANT_READ = 209,  // a memory-buffer engine needs more encrypted input
  QIR_SSL_ERROR_BUFFER_TOO_SMALL = 211,
};

// Formats of client certificates and keys.
typedef unsigned int _QIR_SSL_CERT_TYPE;
typedef unsigned int _QIR_SSL_KEY_TYPE;

// Called when the system's trust evaluation refuses the server: chain is the
// peer chain buffer (records of a u32 length in host order and the DER
// certificate, the server's own first), chainLength its total length,
// context the pointer given to QirSslInitAsClient, detail a word the callback
// may fill (ignored). QIR_VT_OK accepts the peer.
typedef QirVerifyTrustResult (*QirSslVerifyCallback)(void* chain, unsigned long chainLength, void* context,
                                                     unsigned int* detail);

// Global set-up: nothing to do for this engine.
QirSslResult QirSslGlobalInit();
void QirSslGlobalDeinit();
bool QirSslIsGlobalInit();
QirSslResult QirSslGlobalSetSessionTimeout(uint32_t seconds);  // 201

// Client credentials: this engine supports none (201; no credential exists).
QirSslResult QirSslCreateCredential(const void* certData, unsigned int certLength,
                                    _QIR_SSL_CERT_TYPE certType, const void* keyData, unsigned int keyLength,
                                    _QIR_SSL_KEY_TYPE keyType, const char* password, unsigned short* unused,
                                    unsigned int value, void** credential);
void QirSslReleaseCredential(void* credential);

QirSslResult QirSslInitAsServer(void* credential, QirSslVerifyCallback callback, void* context, void** handle,
                                unsigned int* detail);  // 201

// A client context for the peer host name (the name the server's certificate
// must carry). The peer address, the credential, the unsigned-short pointer
// and the value are ignored. 202 for a null handle pointer, 204 when the
// context cannot be made, 200 when the session cannot be set up; with 0 and
// 200 a context is given out and must be released.
QirSslResult QirSslInitAsClient(const char* host, const void* peerAddress, void* credential,
                                unsigned short* unused, unsigned int value, QirSslVerifyCallback callback,
                                void* context, void** handle, unsigned int* detail);
// Bounds the socket I/O of each engine operation (a handshake step, a read,
// a write, the close) to ms milliseconds in all; 0 (the default) sets no
// bound. Once the socket failed or timed out, the session does no more I/O
// (QirSslIsBroken).
void QirSslSetTimeout(void* handle, unsigned int ms);
// Ends the socket I/O of every engine operation by a point of the monotonic
// clock (qir_monotonic_ms) as well, whatever is left of its time-out; 0 (the
// default) sets no such point.
void QirSslSetDeadline(void* handle, uint64_t deadlineMs);
// Binds the socket to the context (leaving it in non-blocking mode); the
// status of the binding (0 on success).
int QirSslAssignSocket(void* handle, uint64_t socket);
// The handshake with the peer check.
QirSslResult QirSslStart(void* handle);

// Decrypted data: *size is the room in, the bytes produced out (written in
// every case but 202); 0, else 200.
QirSslResult QirSslReadDecryptedData(void* handle, void* buffer, size_t* size);
QirSslResult QirSslWriteDecryptedData(void* handle, const void* data, size_t length);
// 1 while the last decrypted read produced bytes (or none was made), 0 after
// one that produced nothing. Not a byte count.
int QirSslDecryptedDataReadyCount(void* handle);
// Whether the socket under the context failed or timed out: the session
// cannot go on and the connection is to be dropped.
bool QirSslIsBroken(void* handle);

// Encrypted side: this engine moves the socket itself.
int QirSslEncryptedDataReadyCount(void* handle);                                       // 0
QirSslResult QirSslReadEncryptedData(void* handle, void* buffer, size_t* size);        // 0 bytes, 0
QirSslResult QirSslWriteEncryptedData(void* handle, const void* data, size_t length);  // 0, data dropped
bool QirSslIsInInitState(void* handle);                                                // false

// Closes the session (close_notify) and frees the context.
void QirSslReleaseContext(void* handle);
