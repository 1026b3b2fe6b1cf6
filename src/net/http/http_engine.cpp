// The request engine: hops and redirects, direct or through a proxy, https
// tunnelled with CONNECT, Basic answers to 401 and 407, X-Bypass-Cache resends.
//
// How a request travels
//
//   SendAndReceiveHeaderAndBody             one request, hop after hop
//     CheckHopTarget                        the hop's method, host and path
//     ConnectHop                            direct, or through the proxy
//     SendHop                               the hop's header, then
//       SendAndReceiveHeaderAndBodySsl      the https wrapper
//         CreateProxyTunnel                 CONNECT, on a fresh connection
//         SendAndReceiveHeaderAndBodyAuth   the authentication loop
//           SendHeaderBodyAndReceiveHeader  one exchange
//     FollowRedirect                        on HTTP_CLIENT_ERROR_REDIRECT: the next hop
//
// Hops. A request is a chain of hops, one per redirect followed. The Hop
// record owns what lives from hop to hop: the transport, the reply record,
// the hop's host, path (with the escaped query), protocol and port, and the
// authorization values answered so far. On success it hands all of it to
// the caller's Session; on any failure its destructor frees it.
//
// Connections. A direct hop connects to its target in every hop and speaks
// the hop's protocol from its first byte. A proxy hop keeps the connection
// to the proxy while it is open and a redirect stays on the same target,
// and opens a new one in plain otherwise. An http request through the
// proxy is in absolute form, with Proxy-Connection (and Proxy-Authorization
// once the proxy asked for it). An unreachable proxy
// (HTTP_CLIENT_ERROR_PROXY_RESOLVE, HTTP_CLIENT_ERROR_PROXY_CONNECT) gives
// way to a direct connection only with the fallback on.
//
// CONNECT tunnels. An https request through the proxy is tunnelled: on a
// fresh connection CreateProxyTunnel sends CONNECT to the proxy in plain and
// then starts TLS inside with the target's name as the server. The request
// itself then goes in origin form, without any proxy header. When the
// connection closes after a challenged reply, the re-tunnel callback builds
// the tunnel again before the answer is sent.
//
// 401 and 407. The authentication loop answers a 401 with a Basic challenge
// once with the server's credentials and a 407 once with the proxy's (only
// for a request addressed to the proxy: the CONNECT or an absolute-form
// request); the challenged reply's body is read and dropped first. A second
// challenge of the same kind, or one without Basic, is the result
// (HTTP_CLIENT_ERROR_AUTH, HTTP_CLIENT_ERROR_PROXY_AUTH). A reply with
// X-Bypass-Cache sends the same request again, ten replies at most
// (HTTP_CLIENT_ERROR_BYPASS_CACHE_LOOP). What becomes of the body of the last reply is the
// caller's action: read into the reply buffer, left for the caller, or read
// and dropped.
//
// Authorization values. The hop lends them to each hop's header; the
// wrapper and the loop work on copies of the header and put the values,
// perhaps new, back into it; the hop takes them back after the exchange. A
// redirect drops the server's value and keeps the proxy's.
//
// Redirects. A 201, 301, 302 or 307 reply's Location becomes the next hop's
// target (at most kMaxRedirects of them); a Location that does not parse, or
// https to http when the verification configuration refuses that, ends the
// request.
#include "http_engine.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "net/http/http_uri.h"

namespace http {
namespace detail {

namespace {

const char* const method_array[] = {"GET", "POST"};

bool IsSet(const char* text) { return text != nullptr && *text != '\0'; }

// strdup of a text that may be null; false only when copying failed.
bool StrDupSafe(const char* text, char** copy) {
  *copy = nullptr;
  if (text == nullptr) return true;
  *copy = strdup(text);
  return *copy != nullptr;
}

void Replace(char** field, char* value) {
  free(*field);
  *field = value;
}

// Frees a text that may hold credentials.
void FreeSecret(char* text) {
  if (text == nullptr) return;
  memset(text, 0, strlen(text));
  free(text);
}

bool IsMethod(const SHttpRequest* r, const char* name) {
  return r->method != nullptr && strcmp(r->method, name) == 0;
}

// Switches the transport between plain and TLS. TLS started on a connected
// transport names peerName as the server (the target of a tunnel), or the
// host the transport connected to when null.
HTTP_CLIENT_ERROR SwitchTransport(CTransportSSL* transport, TRANSPORT_TYPE type, const char* peerName) {
  return transport->SetTransportType(type, peerName);
}

// The connection-close rule.
void CloseIfRequested(CTransportSSL* transport, const SHttpReply* reply) {
  CheckConnectionClose(reply, transport);
}

}  // namespace

void Session::FreeTexts() {
  FreeSecret(authorization);
  FreeSecret(proxyAuthorization);
  free(host);
  free(path);
  authorization = proxyAuthorization = host = path = nullptr;
}

void DropIfClosedByPeer(CTransportSSL* transport) {
  // Only a plain connection can be looked at without taking bytes a TLS
  // session would need; a TLS tunnel is used as it is.
  if (!transport->IsConnected() || transport->GetTransportType() != TRANSPORT_TYPE_PLAIN) return;
  char c;
  size_t got = 0;
  // HTTP_CLIENT_ERROR_WOULD_BLOCK: idle and open. A close or failure disconnects by itself; bytes
  // nobody asked for leave the connection unusable.
  if (transport->Receive(&c, 1, &got) == HTTP_CLIENT_SUCCESS) transport->Disconnect();
}

bool HasLineBreak(const char* text) { return text != nullptr && strpbrk(text, "\r\n") != nullptr; }

HTTP_CLIENT_ERROR SendAndReceiveHeaderAndBodyAuth(CTransportSSL* transport, const _HTTP_AUTH_A* auth,
                                                  Request* request, Reply* reply, OutputDataAction action,
                                                  int authState, RetunnelCallback retunnel, void* context,
                                                  HTTP_RESPONSE_INFO* info) {
  if (reply == nullptr || reply->reply == nullptr || request == nullptr || request->header == nullptr)
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  SHttpRequest* header = request->header;
  bool get = IsMethod(header, "GET");
  if (get && request->body != nullptr && request->length != 0) return HTTP_CLIENT_ERROR_INVALID_ARG;
  if (IsMethod(header, "POST") && IsSet(header->query)) return HTTP_CLIENT_ERROR_INVALID_ARG;

  // A working copy: its texts are the caller's, except the authorization
  // values the loop replaces; those go back into the caller's header.
  SHttpRequest work = *header;
  if (get) work.contentLength = kNoLength;
  if (authState == 0) return HTTP_CLIENT_SUCCESS;

  SHttpReply* r = reply->reply;
  // Proxy credentials go only to a request addressed to the proxy: the
  // CONNECT or an absolute-form request.
  const bool toProxy = IsSet(work.absoluteHost);
  int budget = kMaxBypassReplies;
  int answers = 0;
  bool serverAnswered = false, proxyAnswered = false;
  HTTP_CLIENT_ERROR result;
  for (;;) {
    HTTP_CLIENT_ERROR e = SendHeaderBodyAndReceiveHeader(transport, &work, request->body, request->length, r,
                                                         info);
    if (e == HTTP_CLIENT_SUCCESS) {
      if (action == kDropBody || r->bypassCache) {
        HTTP_CLIENT_ERROR f = FlushIncommingData(transport, r);
        if (f != HTTP_CLIENT_SUCCESS) {
          result = f;
          break;
        }
        CloseIfRequested(transport, r);
      } else if (action == kLeaveBody) {
        result = HTTP_CLIENT_SUCCESS;
        break;
      } else {
        if (reply->buffer == nullptr || reply->size == 0) {
          result = HTTP_CLIENT_ERROR_INVALID_ARG;
          break;
        }
        size_t got = 0;
        HTTP_CLIENT_ERROR f = ReadIncommingData(transport, r, reply->buffer, static_cast<size_t>(reply->size),
                                                &got);
        if (f != HTTP_CLIENT_SUCCESS) {
          result = f;
          break;
        }
        reply->size = got;
        CloseIfRequested(transport, r);
      }
      if (r->bypassCache) {
        if (--budget > 0) continue;
        result = HTTP_CLIENT_ERROR_BYPASS_CACHE_LOOP;
        break;
      }
      result = HTTP_CLIENT_SUCCESS;
      break;
    }
    bool answerServer = e == HTTP_CLIENT_ERROR_AUTH && !serverAnswered;
    bool answerProxy = e == HTTP_CLIENT_ERROR_PROXY_AUTH && !proxyAnswered && toProxy;
    if (answerServer || answerProxy) {
      HTTP_CLIENT_ERROR f = FlushIncommingData(transport, r);
      if (f != HTTP_CLIENT_SUCCESS) {
        result = f;
        break;
      }
      CloseIfRequested(transport, r);
      if (!transport->IsConnected() && retunnel != nullptr) {
        f = retunnel(transport, auth, context);
        if (f != HTTP_CLIENT_SUCCESS) {
          result = f;
          break;
        }
      }
      const auto& challenges = answerServer ? r->serverChallenges : r->proxyChallenges;
      char** value = answerServer ? &work.authorization : &work.proxyAuthorization;
      FreeSecret(*value);
      *value = nullptr;
      if (GetMaxAuthType(challenges, nullptr) != AUTH_TYPE_BASIC) {
        result = e;
        break;
      }
      const char* user = auth == nullptr ? nullptr : answerServer ? auth->user : auth->proxyUser;
      const char* password = auth == nullptr ? nullptr : answerServer ? auth->password : auth->proxyPassword;
      f = AuthBasic(transport, user, password, answerProxy, &work);
      if (f != HTTP_CLIENT_SUCCESS) {
        result = f;
        break;
      }
      if (answerServer) {
        reply->serverAuthType = AUTH_TYPE_BASIC;
        serverAnswered = true;
      } else {
        reply->proxyAuthType = AUTH_TYPE_BASIC;
        proxyAnswered = true;
      }
      ++answers;
      if (authState == -1 || answers < authState) continue;
      result = HTTP_CLIENT_SUCCESS;
      break;
    }
    if (e == HTTP_CLIENT_ERROR_AUTH || e == HTTP_CLIENT_ERROR_PROXY_AUTH) {
      result = e;
      break;
    }
    if (r->headerComplete) FlushIncommingData(transport, r);
    CloseIfRequested(transport, r);
    result = e;
    break;
  }
  header->authorization = work.authorization;
  header->proxyAuthorization = work.proxyAuthorization;
  return result;
}

HTTP_CLIENT_ERROR CreateProxyTunnel(CTransportSSL* transport, const _HTTP_AUTH_A* auth,
                                    SHttpRequest* request) {
  if (request == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  TRANSPORT_TYPE noted = transport->GetTransportType();
  if (noted != TRANSPORT_TYPE_PLAIN) SwitchTransport(transport, TRANSPORT_TYPE_PLAIN, nullptr);

  SHttpRequest connect;
  connect.method = strdup("CONNECT");
  connect.protocol = -1;
  bool ok = connect.method != nullptr && StrDupSafe(request->absoluteHost, &connect.absoluteHost) &&
            StrDupSafe(request->proxyConnection, &connect.proxyConnection) &&
            StrDupSafe(request->proxyAuthorization, &connect.proxyAuthorization);
  connect.host = connect.absoluteHost;
  connect.port = request->port;
  connect.contentLength = 0;
  if (!ok) {
    FreeSecret(connect.proxyAuthorization);
    connect.proxyAuthorization = nullptr;
    connect.Free();
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  SHttpReply* own = new (std::nothrow) SHttpReply;
  if (own == nullptr) {
    connect.Free();
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  Request req{&connect, nullptr, 0};
  Reply rep{own, nullptr, 0, AUTH_TYPE_NONE, AUTH_TYPE_NONE};
  HTTP_CLIENT_ERROR e = SendAndReceiveHeaderAndBodyAuth(transport, auth, &req, &rep, kLeaveBody, -1, nullptr,
                                                        nullptr, nullptr);
  delete own;
  // The answer the proxy took is kept for the requests that follow.
  FreeSecret(request->proxyAuthorization);
  request->proxyAuthorization = connect.proxyAuthorization;
  connect.proxyAuthorization = nullptr;
  connect.Free();
  if (e != HTTP_CLIENT_SUCCESS) return e;
  // TLS inside the tunnel names the tunnel's target as the server.
  if (noted != TRANSPORT_TYPE_PLAIN) return SwitchTransport(transport, noted, request->absoluteHost);
  return HTTP_CLIENT_SUCCESS;
}

HTTP_CLIENT_ERROR CreateProxyTunnelCallback(CTransportSSL* transport, const _HTTP_AUTH_A* auth,
                                            void* context) {
  if (context == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  return CreateProxyTunnel(transport, auth, static_cast<SHttpRequest*>(context));
}

HTTP_CLIENT_ERROR SendAndReceiveHeaderAndBodySsl(CTransportSSL* transport, const _HTTP_AUTH_A* auth,
                                                 Request* request, Reply* reply, OutputDataAction action,
                                                 int authState, bool freshConnection,
                                                 HTTP_RESPONSE_INFO* info) {
  if (request == nullptr || request->header == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  SHttpRequest* header = request->header;
  const bool tunnelled = header->protocol == 1 && IsSet(header->absoluteHost);
  if (tunnelled && freshConnection) {
    HTTP_CLIENT_ERROR e = CreateProxyTunnel(transport, auth, header);
    if (e != HTTP_CLIENT_SUCCESS) return e;
  }
  TRANSPORT_TYPE type = header->protocol == 0 ? TRANSPORT_TYPE_PLAIN : TRANSPORT_TYPE_TLS;
  HTTP_CLIENT_ERROR e = SwitchTransport(transport, type, tunnelled ? header->absoluteHost : nullptr);
  if (e != HTTP_CLIENT_SUCCESS) return e;

  // Inside a tunnel the request is in origin form, without proxy headers.
  SHttpRequest work = *header;
  if (tunnelled) {
    work.absoluteHost = nullptr;
    work.proxyConnection = nullptr;
    work.proxyAuthorization = nullptr;
  }
  Request copy{&work, request->body, request->length};
  e = SendAndReceiveHeaderAndBodyAuth(transport, auth, &copy, reply, action, authState,
                                      tunnelled ? CreateProxyTunnelCallback : nullptr,
                                      tunnelled ? header : nullptr, info);
  // The re-tunnel callback may have replaced the header's proxy authorization.
  header->authorization = work.authorization;
  if (!tunnelled) {
    header->proxyAuthorization = work.proxyAuthorization;
  } else if (work.proxyAuthorization != nullptr) {
    FreeSecret(work.proxyAuthorization);
  }
  return e;
}

namespace {

// One request on its way through its hops: the target of the current hop,
// the connection, the reply and the authorization values carried from hop
// to hop. It owns all of them until it hands them to a session; what it
// still owns goes when it goes.
struct Hop {
  Hop() = default;
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;
  ~Hop();

  // Moves what the request produced into the session.
  void HandTo(Session* session);
  // Lends the authorization values to the hop's request header (the proxy's
  // only to a request that goes through the proxy), and takes them back,
  // perhaps replaced by the answers the exchange made.
  void LendAuthorization(SHttpRequest* header);
  void TakeAuthorizationBack(SHttpRequest* header);

  CTransportSSL* transport = nullptr;
  SHttpReply* reply = nullptr;
  char* host = nullptr;
  char* path = nullptr;  // with the escaped query
  int protocol = 0;
  unsigned int port = 0;
  char* authorization = nullptr;
  char* proxyAuthorization = nullptr;
  AUTH_TYPE serverAuthType = AUTH_TYPE_NONE;
  AUTH_TYPE proxyAuthType = AUTH_TYPE_NONE;
  bool direct = false;           // this hop connects to the target itself
  bool freshConnection = false;  // this hop opened the connection
  bool fromRedirect = false;     // this hop follows a redirect
  int redirects = 0;
};

// The caller's arguments of one request, the same in every hop.
struct RequestArgs {
  HTTP_METHOD method;
  const _HTTP_TARGET_A* target;
  const _HTTP_AUTH_A* auth;
  Data* data;
  uint64_t capacity;  // of the reply buffer
  OutputDataAction action;
  const char* extraHeaders;
  unsigned int timeoutSeconds;
  uint64_t deadlineMs;  // of the whole request, 0: none
  const _SERVER_VERIFICATION_CFG* verification;
  HTTP_RESPONSE_INFO* info;
};

Hop::~Hop() {
  FreeSecret(authorization);
  FreeSecret(proxyAuthorization);
  free(host);
  free(path);
  delete reply;
  if (transport != nullptr) {
    transport->Disconnect();
    delete transport;
  }
}

void Hop::HandTo(Session* session) {
  session->transport = transport;
  session->reply = reply;
  session->authorization = authorization;
  session->proxyAuthorization = proxyAuthorization;
  session->serverAuthType = serverAuthType;
  session->proxyAuthType = proxyAuthType;
  session->protocol = static_cast<unsigned int>(protocol);
  session->host = host;
  session->port = port;
  session->path = path;
  transport = nullptr;
  reply = nullptr;
  authorization = proxyAuthorization = host = path = nullptr;
}

void Hop::LendAuthorization(SHttpRequest* header) {
  header->authorization = authorization;
  authorization = nullptr;
  if (direct) return;
  header->proxyAuthorization = proxyAuthorization;
  proxyAuthorization = nullptr;
}

void Hop::TakeAuthorizationBack(SHttpRequest* header) {
  authorization = header->authorization;
  header->authorization = nullptr;
  if (direct) return;
  proxyAuthorization = header->proxyAuthorization;
  header->proxyAuthorization = nullptr;
}

// The transport of the request (with the client certificate, the
// verification configuration and the deadline, when given) and its reply
// record.
HTTP_CLIENT_ERROR CreateTransportAndReply(const _HTTP_SSL_CERT* certificate,
                                          const _SERVER_VERIFICATION_CFG* verification, uint64_t deadlineMs,
                                          Hop* hop) {
  hop->transport = new (std::nothrow) CTransportSSL;
  if (hop->transport == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;
  hop->transport->SetExchangeDeadline(deadlineMs);
  if (certificate != nullptr && hop->transport->SetClientCertificate(certificate) != 0)
    return HTTP_CLIENT_ERROR_AUTH;
  if (verification != nullptr) hop->transport->SetServerVerificationCfg(verification);
  hop->reply = new (std::nothrow) SHttpReply;
  return hop->reply != nullptr ? HTTP_CLIENT_SUCCESS : HTTP_CLIENT_ERROR_NO_MEMORY;
}

// The path of the first hop: "/" when none is given, else the path with a
// "/" put in front when it lacks one, then "?" and the escaped query. Null
// when out of memory.
char* PathWithQuery(const char* path, const char* query) {
  const char* p = IsSet(path) ? path : "/";
  char* escaped = nullptr;
  if (IsSet(query) && (escaped = EscapeChars(query)) == nullptr) return nullptr;
  size_t n = strlen(p) + (p[0] != '/' ? 1 : 0) + (escaped != nullptr ? strlen(escaped) + 1 : 0);
  char* out = static_cast<char*>(malloc(n + 1));
  if (out != nullptr) {
    out[0] = '\0';
    if (p[0] != '/') strcat(out, "/");
    strcat(out, p);
    if (escaped != nullptr) {
      strcat(out, "?");
      strcat(out, escaped);
    }
  }
  free(escaped);
  return out;
}

// Host, path with the escaped query, protocol and port of the first hop.
HTTP_CLIENT_ERROR TakeFirstHopTarget(const _HTTP_TARGET_A* target, const char* query, Hop* hop) {
  hop->host = strdup(target->host != nullptr ? target->host : "");
  hop->path = PathWithQuery(target->path, query);
  if (hop->host == nullptr || hop->path == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;
  hop->protocol = target->protocol;
  hop->port = target->port;
  return HTTP_CLIENT_SUCCESS;
}

// A direct hop speaks the hop's protocol from its first byte and connects
// in every hop.
HTTP_CLIENT_ERROR ConnectDirect(const RequestArgs& args, Hop* hop) {
  hop->direct = true;
  SwitchTransport(hop->transport, hop->protocol == 0 ? TRANSPORT_TYPE_PLAIN : TRANSPORT_TYPE_TLS, nullptr);
  HTTP_CLIENT_ERROR e = hop->transport->Connect(hop->host, hop->port, 0, args.timeoutSeconds);
  if (e == HTTP_CLIENT_SUCCESS) hop->freshConnection = true;
  return e;
}

// A connection to the proxy is kept from hop to hop while it is open. The
// proxy is spoken to in plain; TLS starts inside the tunnel. A proxy that
// cannot be reached gives way to a direct connection when the fallback is on.
HTTP_CLIENT_ERROR ConnectToProxy(const RequestArgs& args, Hop* hop) {
  CTransportSSL* transport = hop->transport;
  DropIfClosedByPeer(transport);
  if (transport->IsConnected()) return HTTP_CLIENT_SUCCESS;
  SwitchTransport(transport, TRANSPORT_TYPE_PLAIN, nullptr);
  const _HTTP_TARGET_A* target = args.target;
  HTTP_CLIENT_ERROR e = transport->Connect(target->proxyHost, target->proxyPort, 0, args.timeoutSeconds);
  if (e == HTTP_CLIENT_ERROR_RESOLVE) e = HTTP_CLIENT_ERROR_PROXY_RESOLVE;
  if (e == HTTP_CLIENT_ERROR_CONNECT) e = HTTP_CLIENT_ERROR_PROXY_CONNECT;
  if ((e == HTTP_CLIENT_ERROR_PROXY_RESOLVE || e == HTTP_CLIENT_ERROR_PROXY_CONNECT) &&
      UseDirectConnectionFallback())
    return ConnectDirect(args, hop);
  if (e == HTTP_CLIENT_SUCCESS) hop->freshConnection = true;
  return e;
}

// The connection of one hop: to the target, or through the proxy.
HTTP_CLIENT_ERROR ConnectHop(const RequestArgs& args, Hop* hop) {
  hop->direct = false;
  hop->freshConnection = false;
  if (!IsSet(args.target->proxyHost)) return ConnectDirect(args, hop);
  return ConnectToProxy(args, hop);
}

// The request header of a hop, authorization values aside: the method, the
// hop's protocol, port, path and Host, the absolute-form host and
// Proxy-Connection through the proxy, the body's content type and length,
// and the extra lines. False when a copy could not be made.
bool BuildHopRequest(const RequestArgs& args, const Hop& hop, SHttpRequest* request) {
  request->protocol = hop.protocol;
  request->port = hop.port;
  request->contentLength = args.data->length;
  return StrDupSafe(method_array[args.method], &request->method) && StrDupSafe(hop.path, &request->path) &&
         StrDupSafe(hop.host, &request->host) && StrDupSafe(args.data->contentType, &request->contentType) &&
         StrDupSafe("Keep-Alive", &request->connection) &&
         StrDupSafe(args.extraHeaders, &request->extraHeaders) &&
         (hop.direct || (StrDupSafe(hop.host, &request->absoluteHost) &&
                         StrDupSafe("Keep-Alive", &request->proxyConnection)));
}

// Sends the hop's request and receives its reply through the https wrapper
// (tunnel, TLS, answers to 401 and 407, X-Bypass-Cache resends); *stored is
// the number of reply bytes put into the reply buffer.
HTTP_CLIENT_ERROR SendHop(const RequestArgs& args, Hop* hop, uint64_t* stored) {
  SHttpRequest request;
  if (!BuildHopRequest(args, *hop, &request)) {
    request.Free();
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  hop->LendAuthorization(&request);
  Request req{&request, args.data->data, args.data->length};
  Reply rep{hop->reply, args.data->replyBuffer, args.capacity, hop->serverAuthType, hop->proxyAuthType};
  HTTP_CLIENT_ERROR e = SendAndReceiveHeaderAndBodySsl(hop->transport, args.auth, &req, &rep, args.action, -1,
                                                       hop->freshConnection, args.info);
  hop->serverAuthType = rep.serverAuthType;
  hop->proxyAuthType = rep.proxyAuthType;
  hop->TakeAuthorizationBack(&request);
  request.Free();
  *stored = rep.size;
  return e;
}

// Hosts and paths come from outside (manifests, repository records,
// Location headers): one that would split the header is refused, as are an
// empty one and an unknown method.
HTTP_CLIENT_ERROR CheckHopTarget(const RequestArgs& args, const Hop& hop) {
  if (args.method < 0 || args.method > 1 || !IsSet(hop.path) || !IsSet(hop.host) || HasLineBreak(hop.host) ||
      HasLineBreak(hop.path))
    return hop.fromRedirect ? HTTP_CLIENT_ERROR_MALFORMED_REPLY : HTTP_CLIENT_ERROR_INVALID_ARG;
  return HTTP_CLIENT_SUCCESS;
}

// Turns the hop into the next one, to the reply's Location. The server's
// authorization goes (the proxy's stays); a direct connection is closed, and
// so is a connection to the proxy when the target changes, since a new
// target gets a connection (and tunnel) of its own.
HTTP_CLIENT_ERROR FollowRedirect(const RequestArgs& args, Hop* hop) {
  if (++hop->redirects > kMaxRedirects) return HTTP_CLIENT_ERROR_REDIRECT;
  PROTOCOL_TYPE protocol;
  char* host = nullptr;
  char* path = nullptr;
  unsigned int port = 0;
  const char* location = hop->reply->Location();
  HTTP_CLIENT_ERROR e = ParseURI(location != nullptr ? location : "", &protocol, &host, &port, &path);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  const bool insecure = args.verification != nullptr && args.verification->refuseInsecureRedirect &&
                        hop->protocol == 1 && protocol == 0;
  const bool sameTarget = protocol == hop->protocol && port == hop->port && strcmp(host, hop->host) == 0;
  Replace(&hop->host, host);
  Replace(&hop->path, path);
  if (insecure) return HTTP_CLIENT_ERROR_BAD_REDIRECT;
  hop->protocol = protocol;
  hop->port = port;
  FreeSecret(hop->authorization);
  hop->authorization = nullptr;
  hop->serverAuthType = AUTH_TYPE_NONE;
  if (hop->direct || !sameTarget) hop->transport->Disconnect();
  hop->fromRedirect = true;
  return HTTP_CLIENT_SUCCESS;
}

}  // namespace

HTTP_CLIENT_ERROR SendAndReceiveHeaderAndBody(HTTP_METHOD method, const _HTTP_TARGET_A* target,
                                              const _HTTP_AUTH_A* auth, Data* data, Session* session,
                                              OutputDataAction action, const char* extraHeaders,
                                              unsigned int timeoutSeconds, uint64_t deadlineMs,
                                              const _HTTP_SSL_CERT* certificate,
                                              const _SERVER_VERIFICATION_CFG* verification,
                                              HTTP_RESPONSE_INFO* info) {
  if (target == nullptr || data == nullptr || session == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  const RequestArgs args{
      method,         target,     auth,         data, data->replySize, action, extraHeaders,
      timeoutSeconds, deadlineMs, verification, info,
  };
  data->replySize = 0;
  *session = Session();
  if (method == HTTP_METHOD_POST && IsSet(data->query)) return HTTP_CLIENT_ERROR_INVALID_ARG;

  Hop hop;
  HTTP_CLIENT_ERROR e = CreateTransportAndReply(certificate, verification, deadlineMs, &hop);
  if (e == HTTP_CLIENT_SUCCESS) e = TakeFirstHopTarget(target, data->query, &hop);
  uint64_t stored = 0;
  while (e == HTTP_CLIENT_SUCCESS) {
    hop.reply->Reset();
    data->replySize = 0;
    e = CheckHopTarget(args, hop);
    if (e == HTTP_CLIENT_SUCCESS) e = ConnectHop(args, &hop);
    if (e == HTTP_CLIENT_SUCCESS) e = SendHop(args, &hop, &stored);
    if (e != HTTP_CLIENT_ERROR_REDIRECT) break;
    e = FollowRedirect(args, &hop);
  }
  if (e != HTTP_CLIENT_SUCCESS) return e;
  data->replySize = stored;
  hop.HandTo(session);
  return HTTP_CLIENT_SUCCESS;
}

HTTP_CLIENT_ERROR GetFinalRequestHeader(const char* method, const char* proxyHost, const char* contentType,
                                        uint64_t length, const char* extraHeaders, const Session* session,
                                        SHttpRequest** out) {
  if (out == nullptr || session == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  *out = nullptr;
  SHttpRequest* r = new (std::nothrow) SHttpRequest;
  if (r == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;
  const bool plainProxy = IsSet(proxyHost) && session->protocol != 1;
  bool ok = StrDupSafe(method, &r->method) && StrDupSafe(session->path, &r->path) &&
            StrDupSafe(session->host, &r->host) && StrDupSafe(contentType, &r->contentType) &&
            StrDupSafe("Keep-Alive", &r->connection) &&
            StrDupSafe(session->authorization, &r->authorization) &&
            StrDupSafe(extraHeaders, &r->extraHeaders) &&
            (length != kNoLength || StrDupSafe("chunked", &r->transferEncoding)) &&
            (!plainProxy ||
             (StrDupSafe(session->host, &r->absoluteHost) && StrDupSafe("Keep-Alive", &r->proxyConnection) &&
              StrDupSafe(session->proxyAuthorization, &r->proxyAuthorization)));
  r->protocol = static_cast<int>(session->protocol);
  r->port = session->port;
  r->contentLength = length;
  if (!ok) {
    r->Free();
    delete r;
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  *out = r;
  return HTTP_CLIENT_SUCCESS;
}

}  // namespace detail
}  // namespace http
