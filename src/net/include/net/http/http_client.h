// The HTTP/1.1 client as the rest of the system calls it: request handles
// opened with HTTPOpenRequestA (connected directly or through a proxy, https
// tunnelled with CONNECT, Basic answers to 401 and 407, redirects and
// X-Bypass-Cache resends done), bodies read with HTTPReadData until
// HTTP_CLIENT_ERROR_END_OF_DATA and written with HTTPWriteData for a streamed
// POST, and HTTPCloseHandle for every handle handed out. Everything runs on
// the calling thread.
//
// The A records hold NUL-terminated texts; a null or empty text is absent.
// Texts handed out are malloc'ed; the caller frees them with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "net/transport/http_client_error.h"
#include "net/http/http_message.h"
#include "net/transport/transport.h"

typedef int HTTP_METHOD;
enum : int { HTTP_METHOD_GET = 0, HTTP_METHOD_POST = 1 };

typedef void* HTTP_HANDLE;

// Body length of a streamed POST written in chunks.
constexpr uint64_t HTTP_LENGTH_CHUNKED = ~uint64_t{0};

struct _HTTP_TARGET_A {
  const char* host;
  unsigned int port;
  const char* path;
  const char* proxyHost;  // empty or null: direct
  unsigned int proxyPort;
  unsigned char protocol;  // 0 http, 1 https
  unsigned char tryEveryAddress;
};

struct _HTTP_AUTH_A {
  const char* user;  // for the server
  const char* password;
  const char* proxyUser;
  const char* proxyPassword;
};

struct _HTTP_INPUT_DATA_A {
  uint64_t length;    // of the body; HTTP_LENGTH_CHUNKED only for a streamed body
  const void* data;   // null: no body in the call (a streamed POST when length is not 0)
  const char* query;  // GET only: appended after "?", "/" and blanks escaped
  const char* contentType;
};

struct _HTTP_DATA_A {
  uint64_t length;
  const void* data;
  const char* query;
  const char* contentType;
  uint64_t replySize;  // in: capacity of replyBuffer; out: bytes of the reply stored
  void* replyBuffer;
};

struct _HTTP_TARGET_W {
  const wchar_t* host;
  unsigned int port;
  const wchar_t* path;
  const wchar_t* proxyHost;
  unsigned int proxyPort;
  unsigned char protocol;
  unsigned char tryEveryAddress;
};

struct _HTTP_AUTH_W {
  const wchar_t* user;
  const wchar_t* password;
  const wchar_t* proxyUser;
  const wchar_t* proxyPassword;
};

struct _HTTP_INPUT_DATA_W {
  uint64_t length;
  const void* data;
  const wchar_t* query;
  const wchar_t* contentType;
};

struct _HTTP_DATA_W {
  uint64_t length;
  const void* data;
  const wchar_t* query;
  const wchar_t* contentType;
  uint64_t replySize;
  void* replyBuffer;
};

HTTP_CLIENT_ERROR HTTPSslGlobalInit(unsigned int sessionTimeout);
void HTTPSslGlobalDeinit();
// Whether an unreachable proxy is replaced by a direct connection (false at start).
void HTTPSetDirectConnectionFallback(bool enabled);

// Opens a request. GET and POST with the body in the call return once the
// reply header was read (a status that maps to an error fails the call and
// gives no handle); a streamed POST (data null, length not 0) returns once
// the body may be written. extraHeaders: lines each ending CR LF, or null.
HTTP_CLIENT_ERROR HTTPOpenRequestA(HTTP_METHOD method, const _HTTP_TARGET_A* target, const _HTTP_AUTH_A* auth,
                                   const _HTTP_INPUT_DATA_A* input, HTTP_HANDLE* handle,
                                   const char* extraHeaders, unsigned int timeoutSeconds,
                                   const _HTTP_SSL_CERT* certificate,
                                   const _SERVER_VERIFICATION_CFG* verification, HTTP_RESPONSE_INFO* info);
// As HTTPOpenRequestA, with one bound on the whole exchange besides the
// time-out of each step: the connects, every hop, the reply header and every
// later read and write on the handle end within exchangeSeconds of this
// call; a step still waiting then fails as a time-out does (0: no such
// bound).
HTTP_CLIENT_ERROR HTTPOpenRequestBoundedA(HTTP_METHOD method, const _HTTP_TARGET_A* target,
                                          const _HTTP_AUTH_A* auth, const _HTTP_INPUT_DATA_A* input,
                                          HTTP_HANDLE* handle, const char* extraHeaders,
                                          unsigned int timeoutSeconds, unsigned int exchangeSeconds,
                                          const _HTTP_SSL_CERT* certificate,
                                          const _SERVER_VERIFICATION_CFG* verification,
                                          HTTP_RESPONSE_INFO* info);
HTTP_CLIENT_ERROR HTTPOpenRequestW(HTTP_METHOD method, const _HTTP_TARGET_W* target, const _HTTP_AUTH_W* auth,
                                   const _HTTP_INPUT_DATA_W* input, HTTP_HANDLE* handle,
                                   const wchar_t* extraHeaders, unsigned int timeoutSeconds,
                                   const _HTTP_SSL_CERT* certificate,
                                   const _SERVER_VERIFICATION_CFG* verification, HTTP_RESPONSE_INFO* info);
// Writes body bytes of a streamed POST: up to the announced length, or in
// chunks ended by a call with length 0.
HTTP_CLIENT_ERROR HTTPWriteData(HTTP_HANDLE handle, const void* data, size_t length);
// Reads the reply body (first the reply header of a streamed POST):
// HTTP_CLIENT_SUCCESS and the count, HTTP_CLIENT_ERROR_END_OF_DATA at the end,
// HTTP_CLIENT_ERROR_WOULD_BLOCK when nothing is there without wait.
HTTP_CLIENT_ERROR HTTPReadData(HTTP_HANDLE handle, void* buffer, size_t size, size_t* count, bool wait,
                               HTTP_RESPONSE_INFO* info);
HTTP_CLIENT_ERROR HTTPCloseHandle(HTTP_HANDLE handle);
// The reply's Content-Length (all bits set when it had none).
HTTP_CLIENT_ERROR HTTPGetOutputDataSize(HTTP_HANDLE handle, uint64_t* size);
HTTP_CLIENT_ERROR HTTPGetContentTypeA(HTTP_HANDLE handle, char** type);
HTTP_CLIENT_ERROR HTTPGetContentTypeW(HTTP_HANDLE handle, char16_t** type);
HTTP_CLIENT_ERROR HTTPGetConnectedAddrA(HTTP_HANDLE handle, char** address, unsigned int* port, int* family);
HTTP_CLIENT_ERROR HTTPGetConnectedAddrW(HTTP_HANDLE handle, wchar_t** address, unsigned int* port,
                                        int* family);
// One request with the reply body read into data->replyBuffer.
HTTP_CLIENT_ERROR HTTPSendRequestA(HTTP_METHOD method, const _HTTP_TARGET_A* target, const _HTTP_AUTH_A* auth,
                                   _HTTP_DATA_A* data, const char* extraHeaders, unsigned int timeoutSeconds,
                                   const _HTTP_SSL_CERT* certificate,
                                   const _SERVER_VERIFICATION_CFG* verification, HTTP_RESPONSE_INFO* info);
HTTP_CLIENT_ERROR HTTPSendRequestW(HTTP_METHOD method, const _HTTP_TARGET_W* target, const _HTTP_AUTH_W* auth,
                                   _HTTP_DATA_W* data, const wchar_t* extraHeaders,
                                   unsigned int timeoutSeconds, const _HTTP_SSL_CERT* certificate,
                                   const _SERVER_VERIFICATION_CFG* verification, HTTP_RESPONSE_INFO* info);

// A target from "http://" or "https://" URI (bracketed IPv6 hosts allowed):
// one malloc'ed block holding the record and its texts (free() it), or null.
_HTTP_TARGET_A* FillHttpTargetFromUriA(const char* uri, const char* proxyHost, unsigned int proxyPort,
                                       unsigned char tryEveryAddress);
