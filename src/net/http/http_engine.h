// The request engine behind the procedural interface: one request with its
// hops (redirects), the https wrapper with its CONNECT tunnel, and the
// authentication loop. Used by http_client.cpp only.
#pragma once

#include <cstdint>

#include "net/http/http_client.h"

namespace http {
namespace detail {

// What becomes of the reply body of a successful exchange.
enum OutputDataAction : int {
  kReadIntoBuffer = 0,  // into the reply buffer, up to its capacity
  kLeaveBody = 1,       // for the caller
  kDropBody = 2,        // read and dropped
};

// The request of one exchange.
struct Request {
  SHttpRequest* header;
  const void* body;
  uint64_t length;
};

// The reply of one exchange and the authentication types answered.
struct Reply {
  SHttpReply* reply;
  void* buffer;
  uint64_t size;  // in: capacity; out: bytes stored
  AUTH_TYPE serverAuthType;
  AUTH_TYPE proxyAuthType;
};

// The body of a request and where its reply goes.
struct Data {
  uint64_t length;
  const void* data;
  const char* query;
  const char* contentType;
  uint64_t replySize;  // in: capacity; out: bytes stored
  void* replyBuffer;
};

// The result of a completed request; the texts are malloc'ed and owned by
// whoever takes the session.
struct Session {
  CTransportSSL* transport = nullptr;
  SHttpReply* reply = nullptr;
  char* authorization = nullptr;
  char* proxyAuthorization = nullptr;
  AUTH_TYPE serverAuthType = AUTH_TYPE_NONE;
  AUTH_TYPE proxyAuthType = AUTH_TYPE_NONE;
  unsigned int protocol = 0;
  char* host = nullptr;
  unsigned int port = 0;
  char* path = nullptr;

  // Frees the texts (not the transport or the reply).
  void FreeTexts();
};

// Redirects one request follows before it gives up (HTTP_CLIENT_ERROR_REDIRECT).
constexpr int kMaxRedirects = 10;
// Replies with X-Bypass-Cache one request accepts; the last gives
// HTTP_CLIENT_ERROR_BYPASS_CACHE_LOOP.
constexpr int kMaxBypassReplies = 10;

typedef HTTP_CLIENT_ERROR (*RetunnelCallback)(CTransportSSL* transport, const _HTTP_AUTH_A* auth,
                                              void* context);

bool UseDirectConnectionFallback();

// One request with its hops. timeoutSeconds bounds each step (a connect, a
// send, a receive, a reply header); deadlineMs, a point of the monotonic
// clock (0: none), bounds them all, and every later use of the session's
// transport.
HTTP_CLIENT_ERROR SendAndReceiveHeaderAndBody(HTTP_METHOD method, const _HTTP_TARGET_A* target,
                                              const _HTTP_AUTH_A* auth, Data* data, Session* session,
                                              OutputDataAction action, const char* extraHeaders,
                                              unsigned int timeoutSeconds, uint64_t deadlineMs,
                                              const _HTTP_SSL_CERT* certificate,
                                              const _SERVER_VERIFICATION_CFG* verification,
                                              HTTP_RESPONSE_INFO* info);

HTTP_CLIENT_ERROR SendAndReceiveHeaderAndBodySsl(CTransportSSL* transport, const _HTTP_AUTH_A* auth,
                                                 Request* request, Reply* reply, OutputDataAction action,
                                                 int authState, bool freshConnection,
                                                 HTTP_RESPONSE_INFO* info);

HTTP_CLIENT_ERROR CreateProxyTunnel(CTransportSSL* transport, const _HTTP_AUTH_A* auth,
                                    SHttpRequest* request);
HTTP_CLIENT_ERROR CreateProxyTunnelCallback(CTransportSSL* transport, const _HTTP_AUTH_A* auth,
                                            void* context);

HTTP_CLIENT_ERROR SendAndReceiveHeaderAndBodyAuth(CTransportSSL* transport, const _HTTP_AUTH_A* auth,
                                                  Request* request, Reply* reply, OutputDataAction action,
                                                  int authState, RetunnelCallback retunnel, void* context,
                                                  HTTP_RESPONSE_INFO* info);

// The header of a streamed POST's body, built from the probe's session.
HTTP_CLIENT_ERROR GetFinalRequestHeader(const char* method, const char* proxyHost, const char* contentType,
                                        uint64_t length, const char* extraHeaders, const Session* session,
                                        SHttpRequest** out);

// Disconnects a kept plain connection that the peer closed meanwhile (or
// that holds bytes nobody asked for), so that the next use reconnects.
void DropIfClosedByPeer(CTransportSSL* transport);

// Whether a text holds CR or LF (it would split the header it goes into).
bool HasLineBreak(const char* text);

}  // namespace detail
}  // namespace http
