// Transports: one TCP connection of the HTTP client to one host and port,
// with sends and receives bounded by the transport's time-out, a 4096-byte
// send buffer and line reading. CTransport is the plain transport;
// CTransportSSL switches between plain and TLS operation on the same socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/tls/qir_ssl.h"
#include "net/transport/http_client_error.h"
#include "platform/containers/cbuffer.h"
#include "platform/os/qir_socket.h"

// The client-certificate record of a request.
struct _HTTP_SSL_CERT {
  const void* data;
  unsigned int length;
  _QIR_SSL_CERT_TYPE type;
};

// The server verification of a request: the callback that decides on a
// server the system's trust evaluation refuses, and its context.
struct _SERVER_VERIFICATION_CFG {
  QirSslVerifyCallback callback;
  void* context;
  // Set: a redirect from https to plain http is refused
  // (HTTP_CLIENT_ERROR_BAD_REDIRECT), so that a request meant for a verified
  // peer never goes out in clear.
  unsigned char refuseInsecureRedirect = 0;
};

enum TRANSPORT_TYPE : int { TRANSPORT_TYPE_PLAIN = 0, TRANSPORT_TYPE_TLS = 1 };

class CTransport {
 public:
  enum : size_t { SEND_BUFFER_SIZE = 4096 };
  static constexpr uint64_t NOT_CONNECTED = ~static_cast<uint64_t>(0);

  CTransport();
  virtual ~CTransport();
  CTransport(const CTransport&) = delete;
  CTransport& operator=(const CTransport&) = delete;

  // Resolves host and connects to port; the time-out (seconds) bounds each
  // connect and every later send and receive.
  virtual HTTP_CLIENT_ERROR Connect(const char* host, unsigned int port, int flags,
                                    unsigned int timeoutSeconds);
  // Closes the socket; unsent bytes are dropped.
  virtual void Disconnect();
  // HTTP_CLIENT_SUCCESS when connected, else connects again to the stored host and port.
  virtual HTTP_CLIENT_ERROR ReconnectIfNeeded();
  // Sends all bytes: the length, -1 on failure (the transport is then
  // disconnected), -2 when the peer's certificate was refused during a
  // handshake done inside the send.
  virtual long SendTimeout(const void* data, size_t length);
  // One receive within the time-out: HTTP_CLIENT_SUCCESS with *received > 0;
  // HTTP_CLIENT_ERROR_END_OF_DATA for an orderly close and
  // HTTP_CLIENT_ERROR_RECEIVE for a failure or time-out, both disconnected.
  virtual HTTP_CLIENT_ERROR ReceiveTimeout(void* buffer, size_t size, size_t* received);
  // One receive without waiting: as ReceiveTimeout, and
  // HTTP_CLIENT_ERROR_WOULD_BLOCK (connection kept) when nothing can be read now.
  virtual HTTP_CLIENT_ERROR Receive(void* buffer, size_t size, size_t* received);

  // Resolves host (cut to 255 characters) for stream sockets and tries every
  // address in the resolver's order, each with the whole time-out. On
  // success *socket is the connected socket (TCP_NODELAY on, left in
  // non-blocking mode) and *connected a one-node copy of its address.
  // HTTP_CLIENT_ERROR_NULL_SOCKET_ARG for null out-pointers,
  // HTTP_CLIENT_ERROR_RESOLVE when nothing resolves, HTTP_CLIENT_ERROR_CONNECT
  // when no address accepts.
  static HTTP_CLIENT_ERROR OpenSocket(uint64_t* socket, const char* host, unsigned int port,
                                      unsigned int timeoutMs, _qir_sockaddr_t_** connected);
  // The same, each connect also ending by deadlineMs of the monotonic clock
  // (0: none); no address is tried once it has passed.
  static HTTP_CLIENT_ERROR OpenSocket(uint64_t* socket, const char* host, unsigned int port,
                                      unsigned int timeoutMs, uint64_t deadlineMs,
                                      _qir_sockaddr_t_** connected);

  bool IsConnected() const { return m_socket != NOT_CONNECTED; }
  // The host given to Connect, or null when none.
  const char* GetHost() const;
  unsigned int GetPort() const { return m_port; }
  unsigned int GetTimeoutMs() const { return m_timeoutMs; }
  uint64_t GetSocket() const { return m_socket; }

  // Appends to the send buffer; every full 4096-byte block goes out with
  // SendTimeout, the rest waits (a full buffer may wait too) for the next
  // block or FlushOutgoingData. The length, 0 for no data, -1 when a send
  // failed.
  long SendTimeoutBuffered(const void* data, size_t length);
  // Sends what waits: 0 when nothing does, else the result of SendTimeout.
  long FlushOutgoingData();
  // One line, line end included, read a byte at a time within the time-out;
  // a malloc'ed text the caller frees, or null when the connection failed or
  // closed before the line feed.
  char* GetLineTimeout();
  // One line read without waiting, resumable: *pending carries a partial
  // line (malloc'ed) from one call to the next and receives the complete
  // line with HTTP_CLIENT_SUCCESS. HTTP_CLIENT_ERROR_WOULD_BLOCK when nothing
  // more can be read now (the partial line is kept),
  // HTTP_CLIENT_ERROR_INVALID_ARG for a null pending, HTTP_CLIENT_ERROR_RECEIVE
  // (partial line dropped) for any other outcome.
  HTTP_CLIENT_ERROR GetLine(char** pending);
  // The numeric text and port of the connected address; *family (1 IPv4,
  // 2 IPv6, 3 Unix, -1 none) is written in every case.
  bool GetConnectedAddrStr(char* text, size_t size, unsigned int* port, int* family) const;
  // Bounds the timed receives that follow by a point of the monotonic clock
  // (qir_monotonic_ms): each waits at most until then, and one made after it
  // fails as a time-out does (HTTP_CLIENT_ERROR_RECEIVE, disconnected). 0
  // lifts the bound.
  void SetReceiveDeadline(uint64_t deadlineMs) { m_receiveDeadline = deadlineMs; }
  uint64_t GetReceiveDeadline() const { return m_receiveDeadline; }
  // Bounds everything that follows on this transport, reconnects and TLS
  // included, by a point of the monotonic clock: each connect, send and
  // receive waits at most until then, and one begun after it fails as a
  // time-out does. 0 (the default) lifts the bound; the time-out of each
  // step applies either way.
  void SetExchangeDeadline(uint64_t deadlineMs) { m_exchangeDeadline = deadlineMs; }
  uint64_t GetExchangeDeadline() const { return m_exchangeDeadline; }

 protected:
  // Frees the connected address.
  void FreeConnectedAddress();
  // The wait of the next timed step in ms: the time-out, cut to what is
  // left before the exchange deadline; false once it has passed.
  bool StepWait(unsigned int* ms) const;
  // The same for a receive, cut by the receive deadline too.
  bool ReceiveWait(unsigned int* ms) const;

  size_t m_sendCount;
  uint64_t m_socket;
  int m_flags;
  unsigned int m_timeoutMs;
  unsigned char m_sendBuffer[SEND_BUFFER_SIZE];
  CBuffer m_host;
  unsigned int m_port;
  _qir_sockaddr_t_* m_connectedAddr;
  uint64_t m_receiveDeadline;   // 0: none
  uint64_t m_exchangeDeadline;  // 0: none
};

class CTransportSSL : public CTransport {
 public:
  CTransportSSL();
  ~CTransportSSL() override;

  // As CTransport::Connect; with the TLS type TLS is then started.
  HTTP_CLIENT_ERROR Connect(const char* host, unsigned int port, int flags,
                            unsigned int timeoutSeconds) override;
  // Releases the TLS context, then disconnects.
  void Disconnect() override;
  HTTP_CLIENT_ERROR ReconnectIfNeeded() override;
  long SendTimeout(const void* data, size_t length) override;
  HTTP_CLIENT_ERROR ReceiveTimeout(void* buffer, size_t size, size_t* received) override;
  HTTP_CLIENT_ERROR Receive(void* buffer, size_t size, size_t* received) override;

  // HTTP_CLIENT_ERROR_NO_MEMORY when the TLS engine cannot be set up, else
  // HTTP_CLIENT_SUCCESS.
  static HTTP_CLIENT_ERROR SslGlobalInit(uint32_t sessionTimeout);
  static void SslGlobalDeinit();

  // 202 for null; else the engine's result for making a credential of the
  // certificate (kept in place of any earlier one on success).
  QirSslResult SetClientCertificate(const _HTTP_SSL_CERT* cert);
  void ReleaseClientCertificate();
  // Releases the TLS context.
  void DeinitSslClient();
  // Takes over the callback and its context; null changes nothing.
  void SetServerVerificationCfg(const _SERVER_VERIFICATION_CFG* cfg);
  // Switches between plain and TLS; a change drops unsent bytes. To TLS on a
  // connected transport TLS starts at once (its result), else at the next
  // connect.
  HTTP_CLIENT_ERROR SetTransportType(TRANSPORT_TYPE type);
  // The same, TLS started with peerName as the name the server's
  // certificate must carry (null or empty: the host).
  HTTP_CLIENT_ERROR SetTransportType(TRANSPORT_TYPE type, const char* peerName);
  TRANSPORT_TYPE GetTransportType() const { return m_type; }
  // Starts TLS on the connected socket with the host as the peer name.
  HTTP_CLIENT_ERROR InitSslClient();
  // The same with another peer name (the target of a tunnel through a
  // proxy); null or empty takes the host.
  HTTP_CLIENT_ERROR InitSslClient(const char* peerName);
  // The handshake pump of a memory-buffer engine: 1 done, 0 failed, -1 the
  // peer's certificate was refused.
  int Handshake();
  // Both receives: timed when wait is true, non-blocking otherwise.
  HTTP_CLIENT_ERROR ReceiveSsl(void* buffer, size_t size, size_t* received, bool wait);

 protected:
  TRANSPORT_TYPE m_type;
  void* m_sslContext;
  void* m_credential;
  QirSslVerifyCallback m_verifyCallback;
  void* m_verifyContext;
};
