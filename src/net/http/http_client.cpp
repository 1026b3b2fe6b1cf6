// The procedural interface of the HTTP client: request handles and their
// states, streamed POST bodies, reads, the one-shot request, the wide forms
// and targets from URIs.
#include "net/http/http_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "http_engine.h"
#include "net/http/http_uri.h"
#include "platform/os/qir_socket.h"
#include "platform/os/qir_time.h"
#include "platform/text/tstringutils.h"

namespace {

using namespace http::detail;

// One switch for the whole process. The engine reads it when a proxy can't be resolved or
// connected to, so a change also affects requests already under way that have not reached that
// point.
bool g_bUseDirectConnectionFallback = false;

// Handle states.
enum : unsigned int {
  // A streamed POST starts in one of the two writing states and moves through kReplyDue to
  // kReadingBody. A request whose header and body went out in one go starts in kReadingBody.
  kWritingLength = 1,  // body being written up to its Content-Length
  kWritingChunks = 2,  // body being written in chunks
  kReplyDue = 3,       // reply header not read yet
  kReadingBody = 4,
  kEndOfData = 5,
  // Final: no function moves a handle out of this state, so all that is left to do is close it.
  kFailed = 6,
};

// The handle also serves as the body reader state.
struct HttpHandle : SHttpBodyState {
  // The same object as the inherited transport pointer once the open has succeeded. The handle
  // owns it and deletes it once, through this field.
  CTransportSSL* ssl = nullptr;
  // Set only for a streamed POST. It is kept after sending because HTTPWriteData takes the
  // promised body length from it.
  SHttpRequest* finalRequest = nullptr;
  // Zero is none of the named states; it lasts only while the open is still running.
  unsigned int state = 0;
  // Body bytes accepted so far in kWritingLength, never more than the final request's
  // contentLength. Chunked bodies are not counted.
  uint64_t written = 0;
};

// The cast checks nothing: a value other than null must come from a successful open and must not
// have been closed yet.
HttpHandle* AsHandle(HTTP_HANDLE h) { return static_cast<HttpHandle*>(h); }

bool IsSet(const char* text) { return text != nullptr && *text != '\0'; }

// Accepts null because the session of a failed exchange holds no transport.
void DestroyTransport(CTransportSSL* transport) {
  if (transport == nullptr) return;
  transport->Disconnect();
  delete transport;
}

// retryAfter is written only for an unavailable service; with any other result the caller's old
// value stays, so it means something only together with that error.
void UpdateResponseInfo(HTTP_RESPONSE_INFO* info, HTTP_CLIENT_ERROR error, const SHttpReply* reply) {
  if (info == nullptr || reply == nullptr) return;
  info->status = static_cast<unsigned int>(reply->status);
  if (error == HTTP_CLIENT_ERROR_UNAVAILABLE) info->retryAfter = static_cast<unsigned int>(reply->retryAfter);
}

// Opens one handle on one target. With the body in memory, or none, the whole exchange up to the
// reply header happens here. A POST with a length but no data sends only its header, and the
// caller supplies the body through HTTPWriteData. On failure *out stays null and everything
// acquired is released.
HTTP_CLIENT_ERROR OpenRequestInternal(HTTP_METHOD method, const _HTTP_TARGET_A* target,
                                      const _HTTP_AUTH_A* auth, const _HTTP_INPUT_DATA_A* input,
                                      HTTP_HANDLE* out, const char* extraHeaders, unsigned int timeout,
                                      uint64_t deadline, const _HTTP_SSL_CERT* certificate,
                                      const _SERVER_VERIFICATION_CFG* verification,
                                      HTTP_RESPONSE_INFO* info) {
  if (out == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  *out = nullptr;
  // A missing input counts as an empty one, so the code below can read its fields without further
  // tests.
  _HTTP_INPUT_DATA_A none = {0, nullptr, nullptr, nullptr};
  if (input == nullptr) input = &none;
  // Data already in memory must come with its real length; the chunked marker is only for bodies
  // written later.
  if (method == HTTP_METHOD_POST && input->data != nullptr && input->length == HTTP_LENGTH_CHUNKED)
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  if (method != HTTP_METHOD_GET && method != HTTP_METHOD_POST) return HTTP_CLIENT_ERROR_INVALID_ARG;
  if (target == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  HttpHandle* handle = new (std::nothrow) HttpHandle;
  if (handle == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;

  Session session;
  HTTP_CLIENT_ERROR e;
  // A POST without data is streamed if its length is 5 or the chunked marker, but not if it is 0:
  // then there is nothing to write, and the request goes out at once with an empty body.
  bool streamed = method == HTTP_METHOD_POST && input->data == nullptr && input->length != 0;
  if (!streamed) {
    Data data = {input->length, input->data, input->query, input->contentType, 0, nullptr};
    // kLeaveBody stops after the reply header, so the body stays on the connection for
    // HTTPReadData. That is why the reply buffer in data is null with size 0.
    e = SendAndReceiveHeaderAndBody(method, target, auth, &data, &session, kLeaveBody, extraHeaders, timeout,
                                    deadline, certificate, verification, info);
    if (e == HTTP_CLIENT_SUCCESS) {
      handle->state = kReadingBody;
      // The reply record changes owner here; HTTPCloseHandle deletes it.
      handle->reply = session.reply;
      session.reply = nullptr;
    }
  } else {
    // The engine refuses a query on a POST, but the probe below carries none and would hide it, so
    // it is checked here.
    if (IsSet(input->query)) {
      delete handle;
      return HTTP_CLIENT_ERROR_INVALID_ARG;
    }
    // A probe settles connection, tunnel, authentication and redirects.
    Data probe = {0, nullptr, nullptr, nullptr, 0, nullptr};
    // The caller's extra header lines are held back for the final header. kDropBody reads the
    // probe's reply body off the connection, which would otherwise be taken for the start of the
    // real reply.
    e = SendAndReceiveHeaderAndBody(method, target, auth, &probe, &session, kDropBody, nullptr, timeout,
                                    deadline, certificate, verification, info);
    // The probe's reply is of no further use. The handle's reply stays null until HTTPReadData
    // creates one for the real answer.
    delete session.reply;
    session.reply = nullptr;
    if (e == HTTP_CLIENT_SUCCESS) {
      const bool proxy = IsSet(target->proxyHost);
      // Through a plain proxy the body goes out on a connection of its own:
      // a proxy may close after each reply without saying so, and a close
      // that has not arrived yet cannot be seen here. The probe has settled
      // the proxy's answer, which the final header carries again.
      if (proxy && session.transport->GetTransportType() == TRANSPORT_TYPE_PLAIN)
        session.transport->Disconnect();
      else
        DropIfClosedByPeer(session.transport);
      // Re-creates a closed tunnel and sets the transport's protocol; sends nothing.
      SHttpRequest prepare;
      // These texts are copies because prepare.Free() releases them. absoluteHost is set only with
      // a proxy: together with protocol 1 it tells the https wrapper that the request needs a
      // tunnel.
      bool ok = (prepare.method = strdup("POST")) != nullptr &&
                (prepare.path = strdup(session.path)) != nullptr &&
                (prepare.host = strdup(session.host)) != nullptr &&
                (prepare.connection = strdup("Keep-Alive")) != nullptr &&
                (!proxy || ((prepare.absoluteHost = strdup(session.host)) != nullptr &&
                            (prepare.proxyConnection = strdup("Keep-Alive")) != nullptr));
      prepare.protocol = static_cast<int>(session.protocol);
      prepare.port = session.port;
      // The authorization values are lent, not copied, since building a tunnel may free the
      // proxy's value and put a new one in its place.
      prepare.authorization = session.authorization;
      prepare.proxyAuthorization = session.proxyAuthorization;
      // The authentication loop rejects a missing reply record before it looks at its state
      // argument, so one is needed even though no reply is read into it.
      SHttpReply* scratch = ok ? new (std::nothrow) SHttpReply : nullptr;
      if (scratch == nullptr) {
        e = HTTP_CLIENT_ERROR_NO_MEMORY;
      } else {
        Request req{&prepare, nullptr, 0};
        Reply rep{scratch, nullptr, 0, session.serverAuthType, session.proxyAuthType};
        // The 0 makes the authentication loop return before it sends the request. The argument
        // after it is true only when the connection is closed, so an open tunnel is kept and no
        // second CONNECT goes through it.
        e = SendAndReceiveHeaderAndBodySsl(session.transport, auth, &req, &rep, kDropBody, 0,
                                           !session.transport->IsConnected(), info);
        delete scratch;
      }
      // The values return to the session, replaced or not, and are then cleared in prepare.
      // Otherwise prepare.Free() would release texts the session still owns.
      session.authorization = prepare.authorization;
      session.proxyAuthorization = prepare.proxyAuthorization;
      prepare.authorization = prepare.proxyAuthorization = nullptr;
      prepare.Free();
      // Built only now, because host, path and authorization must be those the probe ended with
      // after redirects and challenges. The header gets its own copies, so freeing the session's
      // texts later does not affect it.
      if (e == HTTP_CLIENT_SUCCESS)
        e = GetFinalRequestHeader("POST", target->proxyHost, input->contentType, input->length, extraHeaders,
                                  &session, &handle->finalRequest);
      if (e == HTTP_CLIENT_SUCCESS) e = http::SendHeader(session.transport, handle->finalRequest, true);
      if (e == HTTP_CLIENT_SUCCESS)
        handle->state = input->length == HTTP_LENGTH_CHUNKED ? kWritingChunks : kWritingLength;
    }
  }
  // One exit for all failures after the exchange began. If the engine itself failed, the session
  // is empty and the handle's pointers are null, which these calls accept.
  if (e != HTTP_CLIENT_SUCCESS) {
    DestroyTransport(session.transport);
    delete session.reply;
    session.FreeTexts();
    if (handle->finalRequest != nullptr) {
      handle->finalRequest->Free();
      delete handle->finalRequest;
    }
    delete handle->reply;
    delete handle;
    return e;
  }
  // From here the handle owns the connection. The session has no destructor call to rely on for
  // it, so the success path must not destroy the transport.
  handle->ssl = session.transport;
  handle->transport = session.transport;
  handle->expected = http::kNoLength;
  // Releases only host, path and the authorization values, wiping the latter first; transport and
  // reply are not touched.
  session.FreeTexts();
  *out = handle;
  return HTTP_CLIENT_SUCCESS;
}

// Runs open for each address of the target's host when it asks for that.
template <typename Open>
HTTP_CLIENT_ERROR ForEachAddress(const _HTTP_TARGET_A* target, Open open) {
  // A null target also goes straight to open, which rejects it, so the caller gets the usual
  // argument error.
  if (target == nullptr || !target->tryEveryAddress) return open(target);
  char host[256];
  snprintf(host, sizeof host, "%s", target->host != nullptr ? target->host : "");
  _qir_sockaddr_t_* list = qir_sockaddr_create_inet(host, static_cast<int>(target->port), QIR_ADDR_STREAM);
  if (list == nullptr) return HTTP_CLIENT_ERROR_RESOLVE;
  // The result if not one address of the list can be turned into text. Otherwise the caller gets
  // the result of the last attempt.
  HTTP_CLIENT_ERROR e = HTTP_CLIENT_ERROR_RESOLVE;
  for (const _qir_sockaddr_t_* node = list; node != nullptr; node = qir_sockaddr_get_next(node)) {
    char numeric[256];
    uint32_t port = 0;
    if (qir_sockaddr_get_str(node, numeric, sizeof numeric, &port) == nullptr) continue;
    // A shallow copy: its other texts still belong to the caller, and host points into numeric,
    // which lasts only for this pass. open must therefore not keep the pointers after it returns.
    _HTTP_TARGET_A copy = *target;
    copy.host = numeric;
    e = open(&copy);
    // Only success ends the loop. Any failure, not just a failed connection, moves on to the next
    // address, so open must be ready to start over.
    if (e == HTTP_CLIENT_SUCCESS) break;
  }
  qir_sockaddr_destroy(list);
  return e;
}

// Runs a complete exchange and closes its connection, whatever the outcome; nothing is kept for a
// later request.
HTTP_CLIENT_ERROR SendRequestInternal(HTTP_METHOD method, const _HTTP_TARGET_A* target,
                                      const _HTTP_AUTH_A* auth, _HTTP_DATA_A* data, const char* extraHeaders,
                                      unsigned int timeout, const _HTTP_SSL_CERT* certificate,
                                      const _SERVER_VERIFICATION_CFG* verification,
                                      HTTP_RESPONSE_INFO* info) {
  if (data == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  if (method != HTTP_METHOD_GET && method != HTTP_METHOD_POST) return HTTP_CLIENT_ERROR_INVALID_ARG;
  Data d = {data->length, data->data, data->query, data->contentType, data->replySize, data->replyBuffer};
  Session session;
  // The 0 after the timeout means no deadline for the exchange as a whole.
  HTTP_CLIENT_ERROR e = SendAndReceiveHeaderAndBody(method, target, auth, &d, &session, kReadIntoBuffer,
                                                    extraHeaders, timeout, 0, certificate, verification,
                                                    info);
  // replySize goes in as the buffer's capacity and comes out as the number of bytes stored, 0 if
  // the exchange failed.
  data->replySize = d.replySize;
  DestroyTransport(session.transport);
  delete session.reply;
  session.FreeTexts();
  return e;
}

// A wide text in the locale's multibyte encoding; one that does not convert is empty.
class Narrow {
 public:
  // Converts in two passes, first to measure and then to fill. A null text stays null, so the
  // engine can still tell an absent value from an empty one.
  explicit Narrow(const wchar_t* text) {
    if (text == nullptr) return;
    int64_t n = MakeAnsiStringFromUnicode(text, nullptr, 0);
    if (n < 0) {
      m_text = static_cast<char*>(calloc(1, 1));
      return;
    }
    // The extra byte is for the terminator: a text measured at 5 bytes gets a buffer of 6.
    m_text = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (m_text != nullptr && MakeAnsiStringFromUnicode(text, m_text, static_cast<uint64_t>(n) + 1) < 0)
      m_text[0] = '\0';
  }
  ~Narrow() { free(m_text); }
  // Copying is ruled out because two objects would free the same buffer.
  Narrow(const Narrow&) = delete;
  Narrow& operator=(const Narrow&) = delete;
  const char* get() const { return m_text; }
  // Whether a non-null wide text came out as no text at all (out of memory).
  bool Failed(const wchar_t* text) const { return text != nullptr && m_text == nullptr; }

 private:
  char* m_text = nullptr;
};

}  // namespace

namespace http {
namespace detail {
// The flag has internal linkage, so the engine reaches it through this function.
bool UseDirectConnectionFallback() { return g_bUseDirectConnectionFallback; }
}  // namespace detail
}  // namespace http

HTTP_CLIENT_ERROR HTTPSslGlobalInit(unsigned int sessionTimeout) {
  return CTransportSSL::SslGlobalInit(sessionTimeout);
}

void HTTPSslGlobalDeinit() { CTransportSSL::SslGlobalDeinit(); }

void HTTPSetDirectConnectionFallback(bool enabled) { g_bUseDirectConnectionFallback = enabled; }

HTTP_CLIENT_ERROR HTTPOpenRequestA(HTTP_METHOD method, const _HTTP_TARGET_A* target, const _HTTP_AUTH_A* auth,
                                   const _HTTP_INPUT_DATA_A* input, HTTP_HANDLE* handle,
                                   const char* extraHeaders, unsigned int timeoutSeconds,
                                   const _HTTP_SSL_CERT* certificate,
                                   const _SERVER_VERIFICATION_CFG* verification, HTTP_RESPONSE_INFO* info) {
  // The 0 stands for no limit on the whole exchange; the timeout in seconds still applies.
  return HTTPOpenRequestBoundedA(method, target, auth, input, handle, extraHeaders, timeoutSeconds, 0,
                                 certificate, verification, info);
}

HTTP_CLIENT_ERROR HTTPOpenRequestBoundedA(HTTP_METHOD method, const _HTTP_TARGET_A* target,
                                          const _HTTP_AUTH_A* auth, const _HTTP_INPUT_DATA_A* input,
                                          HTTP_HANDLE* handle, const char* extraHeaders,
                                          unsigned int timeoutSeconds, unsigned int exchangeSeconds,
                                          const _HTTP_SSL_CERT* certificate,
                                          const _SERVER_VERIFICATION_CFG* verification,
                                          HTTP_RESPONSE_INFO* info) {
  // Cleared here as well as in the internal open, because address resolution can fail before that
  // one ever runs.
  if (handle != nullptr) *handle = nullptr;
  // Worked out once, before the addresses are tried, so they all share one limit: 30 seconds at
  // clock 5000 gives 35000 for the last address too. Widening before the multiplication matters:
  // 5000000 seconds are 5000000000 ms, too many for 32 bits.
  const uint64_t deadline = exchangeSeconds == 0 ? 0 : qir_monotonic_ms() + uint64_t{exchangeSeconds} * 1000;
  return ForEachAddress(target, [&](const _HTTP_TARGET_A* t) {
    return OpenRequestInternal(method, t, auth, input, handle, extraHeaders, timeoutSeconds, deadline,
                               certificate, verification, info);
  });
}

HTTP_CLIENT_ERROR HTTPSendRequestA(HTTP_METHOD method, const _HTTP_TARGET_A* target, const _HTTP_AUTH_A* auth,
                                   _HTTP_DATA_A* data, const char* extraHeaders, unsigned int timeoutSeconds,
                                   const _HTTP_SSL_CERT* certificate,
                                   const _SERVER_VERIFICATION_CFG* verification, HTTP_RESPONSE_INFO* info) {
  if (data == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  // Each attempt overwrites replySize with its byte count, 0 after a failure. Without restoring
  // the capacity, the second address would appear to have no buffer and be refused.
  const uint64_t capacity = data->replySize;
  return ForEachAddress(target, [&](const _HTTP_TARGET_A* t) {
    data->replySize = capacity;
    return SendRequestInternal(method, t, auth, data, extraHeaders, timeoutSeconds, certificate, verification,
                               info);
  });
}

// Sends the next part of a streamed body. With a known length the body ends by itself once all
// promised bytes are written; with chunks the caller ends it by a call without data or with length
// 0. Any error makes the handle unusable.
HTTP_CLIENT_ERROR HTTPWriteData(HTTP_HANDLE h, const void* data, size_t length) {
  HttpHandle* handle = AsHandle(h);
  if (handle == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  // A write after the body is complete lands here too and fails the handle, so its reply can no
  // longer be read.
  if ((handle->state != kWritingLength && handle->state != kWritingChunks) || handle->ssl == nullptr ||
      !handle->ssl->IsConnected()) {
    handle->state = kFailed;
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  }
  CTransportSSL* t = handle->ssl;
  auto fail = [handle](HTTP_CLIENT_ERROR e) {
    handle->state = kFailed;
    return e;
  };
  auto flush = [&]() -> HTTP_CLIENT_ERROR {
    size_t sent = static_cast<size_t>(t->FlushOutgoingData());
    // The flush reports a refused certificate through the same return value as a byte count. It is
    // tested first so that it gets its own error code instead of the general send error.
    if (http::IsInvalidCert(sent)) return HTTP_CLIENT_ERROR_CERTIFICATE_REFUSED;
    if (!http::IsSentSizeOk(sent)) return HTTP_CLIENT_ERROR_SEND;
    return HTTP_CLIENT_SUCCESS;
  };
  if (handle->state == kWritingChunks) {
    if (data != nullptr && length != 0) {
      char size[24];
      // The chunk size goes out in hexadecimal: 26 bytes give "1a", a line break, the data and
      // another line break. A 64-bit length needs at most 16 digits, so the line fits the array.
      int n = snprintf(size, sizeof size, "%zx\r\n", length);
      if (t->SendTimeoutBuffered(size, static_cast<size_t>(n)) < 0 ||
          t->SendTimeoutBuffered(data, length) < 0 || t->SendTimeoutBuffered("\r\n", 2) < 0)
        return fail(HTTP_CLIENT_ERROR_SEND);
      return HTTP_CLIENT_SUCCESS;
    }
    // The zero-size chunk and the empty line end the body. The flush must come before the state
    // change, since the server replies only to a complete request.
    if (t->SendTimeoutBuffered("0\r\n\r\n", 5) < 0) return fail(HTTP_CLIENT_ERROR_SEND);
    HTTP_CLIENT_ERROR e = flush();
    if (e != HTTP_CLIENT_SUCCESS) return fail(e);
    handle->state = kReplyDue;
    return HTTP_CLIENT_SUCCESS;
  }
  if (handle->finalRequest == nullptr || (data == nullptr && length != 0))
    return fail(HTTP_CLIENT_ERROR_INVALID_ARG);
  const uint64_t total = handle->finalRequest->contentLength;
  // written never exceeds total, so the subtraction can't wrap, while adding length to written
  // could. With total 10 and written 7, a length of 4 is refused before any of it is sent, and 3
  // completes the body.
  if (length > total - handle->written) return fail(HTTP_CLIENT_ERROR_BODY_TOO_LONG);
  if (length != 0 && t->SendTimeoutBuffered(data, length) < 0) return fail(HTTP_CLIENT_ERROR_SEND);
  handle->written += length;
  if (handle->written < total) return HTTP_CLIENT_SUCCESS;
  HTTP_CLIENT_ERROR e = flush();
  if (e != HTTP_CLIENT_SUCCESS) return fail(e);
  handle->state = kReplyDue;
  return HTTP_CLIENT_SUCCESS;
}

// Reads body bytes, after first fetching the reply header if a streamed POST is still waiting for
// it. A result of would-block leaves the state as it was, so the same call can be repeated.
HTTP_CLIENT_ERROR HTTPReadData(HTTP_HANDLE h, void* buffer, size_t size, size_t* count, bool wait,
                               HTTP_RESPONSE_INFO* info) {
  if (count != nullptr) *count = 0;
  HttpHandle* handle = AsHandle(h);
  if (handle == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  // Even a read of size 0 fails the handle; it is not an empty success.
  if (handle->ssl == nullptr || !handle->ssl->IsConnected() || buffer == nullptr || size == 0) {
    handle->state = kFailed;
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  }
  if (handle->state == kReplyDue) {
    if (handle->reply == nullptr) {
      handle->reply = new (std::nothrow) SHttpReply;
      if (handle->reply == nullptr) {
        handle->state = kFailed;
        return HTTP_CLIENT_ERROR_NO_MEMORY;
      }
    }
    // The reply record and pending stay with the handle, so a header that arrives in pieces can be
    // continued by the next call.
    HTTP_CLIENT_ERROR e = http::ReadHeader(handle->ssl, handle->reply, wait, &handle->pending);
    if (e == HTTP_CLIENT_ERROR_WOULD_BLOCK) return e;
    if (e != HTTP_CLIENT_SUCCESS) {
      handle->state = kFailed;
      return e;
    }
    // There is no authentication loop or redirect here: the handle keeps no copy of the streamed
    // body to send again, so such an answer is returned as an error.
    e = http::MapStatusCodeToErrorCode(handle->reply->status);
    UpdateResponseInfo(info, e, handle->reply);
    if (e != HTTP_CLIENT_SUCCESS) {
      handle->state = kFailed;
      return e;
    }
    handle->state = kReadingBody;
    free(handle->pending);
    // Cleared because HTTPCloseHandle frees this pointer again.
    handle->pending = nullptr;
  }
  // Catches reads while the body is still being written, and a further read after the end of data
  // was reported.
  if (handle->state != kReadingBody) {
    handle->state = kFailed;
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  }
  HTTP_CLIENT_ERROR e = http::ReadData(handle, buffer, size, count, wait);
  if (e == HTTP_CLIENT_SUCCESS || e == HTTP_CLIENT_ERROR_WOULD_BLOCK) return e;
  if (e == HTTP_CLIENT_ERROR_END_OF_DATA) {
    handle->state = kEndOfData;
    // The close rule is applied only now, because disconnecting earlier would cut off the rest of
    // the body.
    http::CheckConnectionClose(handle->reply, handle->ssl);
    return e;
  }
  handle->state = kFailed;
  return e;
}

// Works in every state, including a body half written or half read, since the connection is
// dropped and not reused. The handle is gone afterwards, so it must not be passed in again.
HTTP_CLIENT_ERROR HTTPCloseHandle(HTTP_HANDLE h) {
  HttpHandle* handle = AsHandle(h);
  if (handle == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  DestroyTransport(handle->ssl);
  if (handle->finalRequest != nullptr) {
    handle->finalRequest->Free();
    delete handle->finalRequest;
  }
  delete handle->reply;
  free(handle->pending);
  delete handle;
  return HTTP_CLIENT_SUCCESS;
}

namespace {

// The checks shared by the queries of a reply.
HTTP_CLIENT_ERROR QueryableReply(HttpHandle* handle) {
  if (handle == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  // A streamed POST has no reply record before its first read. If that read would block, the
  // record exists but the header is incomplete, which the state test below catches.
  if (handle->reply == nullptr) return HTTP_CLIENT_ERROR_NO_REPLY;
  if (handle->state != kReadingBody && handle->state != kEndOfData) return HTTP_CLIENT_ERROR_WRONG_STATE;
  return HTTP_CLIENT_SUCCESS;
}

}  // namespace

HTTP_CLIENT_ERROR HTTPGetOutputDataSize(HTTP_HANDLE h, uint64_t* size) {
  HttpHandle* handle = AsHandle(h);
  HTTP_CLIENT_ERROR e = QueryableReply(handle);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  if (size != nullptr) *size = handle->reply->contentLength;
  return HTTP_CLIENT_SUCCESS;
}

HTTP_CLIENT_ERROR HTTPGetContentTypeA(HTTP_HANDLE h, char** type) {
  HttpHandle* handle = AsHandle(h);
  HTTP_CLIENT_ERROR e = QueryableReply(handle);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  const char* text = handle->reply->ContentType();
  if (text == nullptr) return HTTP_CLIENT_ERROR_NO_CONTENT_TYPE;
  if (type != nullptr) {
    *type = strdup(text);
    if (*type == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  return HTTP_CLIENT_SUCCESS;
}

HTTP_CLIENT_ERROR HTTPGetContentTypeW(HTTP_HANDLE h, char16_t** type) {
  char* narrow = nullptr;
  HTTP_CLIENT_ERROR e = HTTPGetContentTypeA(h, &narrow);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  // narrow is set whenever the call above succeeded, because it was given a place for the text.
  // The count includes the terminator.
  size_t n = strlen(narrow) + 1;
  char16_t* wide = static_cast<char16_t*>(malloc(n * sizeof(char16_t)));
  if (wide == nullptr) {
    free(narrow);
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  MakeUnicodeStringFromAnsi(narrow, wide, n);
  free(narrow);
  if (type != nullptr)
    *type = wide;
  else
    free(wide);
  return HTTP_CLIENT_SUCCESS;
}

// Needs only a connection, not a reply, so it can also be called while the body is being written.
HTTP_CLIENT_ERROR HTTPGetConnectedAddrA(HTTP_HANDLE h, char** address, unsigned int* port, int* family) {
  HttpHandle* handle = AsHandle(h);
  if (handle == nullptr || handle->ssl == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  char text[46];
  unsigned int p = 0;
  int f = -1;
  bool ok = handle->ssl->GetConnectedAddrStr(text, sizeof text, &p, &f);
  // Written before the check, so on failure the caller may find -1 here while port and address
  // stay untouched.
  if (family != nullptr) *family = f;
  if (!ok || f == -1) return HTTP_CLIENT_ERROR_WRONG_STATE;
  if (port != nullptr) *port = p;
  if (address != nullptr) {
    *address = strdup(text);
    if (*address == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  return HTTP_CLIENT_SUCCESS;
}

HTTP_CLIENT_ERROR HTTPGetConnectedAddrW(HTTP_HANDLE h, wchar_t** address, unsigned int* port, int* family) {
  char* narrow = nullptr;
  HTTP_CLIENT_ERROR e = HTTPGetConnectedAddrA(h, &narrow, port, family);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  size_t n = strlen(narrow) + 1;
  wchar_t* wide = static_cast<wchar_t*>(malloc(n * sizeof(wchar_t)));
  if (wide == nullptr) {
    free(narrow);
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  // The numeric address is ASCII.
  for (size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(narrow[i]);
  free(narrow);
  if (address != nullptr)
    *address = wide;
  else
    free(wide);
  return HTTP_CLIENT_SUCCESS;
}

HTTP_CLIENT_ERROR HTTPOpenRequestW(HTTP_METHOD method, const _HTTP_TARGET_W* target, const _HTTP_AUTH_W* auth,
                                   const _HTTP_INPUT_DATA_W* input, HTTP_HANDLE* handle,
                                   const wchar_t* extraHeaders, unsigned int timeoutSeconds,
                                   const _HTTP_SSL_CERT* certificate,
                                   const _SERVER_VERIFICATION_CFG* verification, HTTP_RESPONSE_INFO* info) {
  if (target == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  // These objects own the converted texts, and the structures below only point into them. They
  // must stay in scope until the call returns.
  Narrow host(target->host), path(target->path), proxy(target->proxyHost), extra(extraHeaders);
  Narrow user(auth ? auth->user : nullptr), password(auth ? auth->password : nullptr),
      proxyUser(auth ? auth->proxyUser : nullptr), proxyPassword(auth ? auth->proxyPassword : nullptr);
  Narrow query(input ? input->query : nullptr), type(input ? input->contentType : nullptr);
  _HTTP_TARGET_A t = {host.get(),       target->port,           path.get(), proxy.get(), target->proxyPort,
                      target->protocol, target->tryEveryAddress};
  _HTTP_AUTH_A a = {user.get(), password.get(), proxyUser.get(), proxyPassword.get()};
  _HTTP_INPUT_DATA_A d = {input ? input->length : 0, input ? input->data : nullptr, query.get(), type.get()};
  // Absent auth and input are passed on as null, not as empty structures.
  return HTTPOpenRequestA(method, &t, auth ? &a : nullptr, input ? &d : nullptr, handle, extra.get(),
                          timeoutSeconds, certificate, verification, info);
}

HTTP_CLIENT_ERROR HTTPSendRequestW(HTTP_METHOD method, const _HTTP_TARGET_W* target, const _HTTP_AUTH_W* auth,
                                   _HTTP_DATA_W* data, const wchar_t* extraHeaders,
                                   unsigned int timeoutSeconds, const _HTTP_SSL_CERT* certificate,
                                   const _SERVER_VERIFICATION_CFG* verification, HTTP_RESPONSE_INFO* info) {
  if (target == nullptr || data == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  Narrow host(target->host), path(target->path), proxy(target->proxyHost), extra(extraHeaders);
  Narrow user(auth ? auth->user : nullptr), password(auth ? auth->password : nullptr),
      proxyUser(auth ? auth->proxyUser : nullptr), proxyPassword(auth ? auth->proxyPassword : nullptr);
  Narrow query(data->query), type(data->contentType);
  _HTTP_TARGET_A t = {host.get(),       target->port,           path.get(), proxy.get(), target->proxyPort,
                      target->protocol, target->tryEveryAddress};
  _HTTP_AUTH_A a = {user.get(), password.get(), proxyUser.get(), proxyPassword.get()};
  _HTTP_DATA_A d = {data->length, data->data, query.get(), type.get(), data->replySize, data->replyBuffer};
  HTTP_CLIENT_ERROR e = HTTPSendRequestA(method, &t, auth ? &a : nullptr, &d, extra.get(), timeoutSeconds,
                                         certificate, verification, info);
  // The narrow structure received the byte count, so it is copied back here, also after a failure.
  data->replySize = d.replySize;
  return e;
}

// Splits a URI into a target held in one block of memory, so a single free releases the structure
// and its texts. Returns null for a scheme other than these two in lower case, an unclosed
// bracket, a bad port or lack of memory.
_HTTP_TARGET_A* FillHttpTargetFromUriA(const char* uri, const char* proxyHost, unsigned int proxyPort,
                                       unsigned char tryEveryAddress) {
  if (uri == nullptr) return nullptr;
  unsigned char protocol;
  const char* rest;
  if (strncmp(uri, "http://", 7) == 0) {
    protocol = 0;
    rest = uri + 7;
  } else if (strncmp(uri, "https://", 8) == 0) {
    protocol = 1;
    rest = uri + 8;
  } else {
    return nullptr;
  }
  // The first slash ends the host part. Everything from it on, a query included, becomes the path
  // unchanged.
  const char* slash = strchr(rest, '/');
  const char* hostEnd = slash != nullptr ? slash : rest + strlen(rest);
  const char* const partEnd = hostEnd;  // of the host part, port included
  const char* path = slash != nullptr ? slash : "/";
  const char* hostStart = rest;
  const char* portText = nullptr;
  if (*rest == '[') {
    const char* close = static_cast<const char*>(memchr(rest, ']', static_cast<size_t>(hostEnd - rest)));
    if (close == nullptr) return nullptr;
    hostStart = rest + 1;
    // Brackets keep colons inside the host from being read as the port separator. From "[x]:81/a"
    // the host is "x" and the port text "81".
    if (close + 1 < hostEnd && close[1] == ':') portText = close + 2;
    hostEnd = close;
  } else {
    // The search stops at the end of the host part, so a colon in the path, as in "host/a:b", is
    // not mistaken for a port.
    const char* colon = static_cast<const char*>(memchr(rest, ':', static_cast<size_t>(hostEnd - rest)));
    if (colon != nullptr) {
      portText = colon + 1;
      hostEnd = colon;
    }
  }
  unsigned int port = protocol == 1 ? 443 : 80;
  // The length is taken from partEnd because hostEnd has already moved back to the colon or
  // bracket. Without port text the scheme's default stays.
  if (portText != nullptr && !http::ReadUrlPort(portText, static_cast<size_t>(partEnd - portText), &port))
    return nullptr;
  size_t hostLength = static_cast<size_t>(hostEnd - hostStart);
  size_t pathLength = strlen(path);
  size_t proxyLength = proxyHost != nullptr ? strlen(proxyHost) : 0;
  // Each text counts with its terminator: "host:81/a" without a proxy needs the structure plus 5
  // bytes for the host and 3 for the path.
  size_t total = sizeof(_HTTP_TARGET_A) + hostLength + 1 + pathLength + 1 +
                 (proxyHost != nullptr ? proxyLength + 1 : 0);
  char* block = static_cast<char*>(malloc(total));
  if (block == nullptr) return nullptr;
  _HTTP_TARGET_A* target = reinterpret_cast<_HTTP_TARGET_A*>(block);
  char* text = block + sizeof(_HTTP_TARGET_A);
  memcpy(text, hostStart, hostLength);
  text[hostLength] = '\0';
  target->host = text;
  text += hostLength + 1;
  memcpy(text, path, pathLength + 1);
  target->path = text;
  text += pathLength + 1;
  target->proxyHost = nullptr;
  if (proxyHost != nullptr) {
    memcpy(text, proxyHost, proxyLength + 1);
    target->proxyHost = text;
  }
  // malloc leaves the structure uninitialised, so every field has to be assigned; a new field
  // needs a line here too.
  target->port = port;
  target->proxyPort = proxyPort;
  target->protocol = protocol;
  target->tryEveryAddress = tryEveryAddress;
  return target;
}
