// HTTP/1.1 messages of the client: the request record and the text of its
// header, the reply record and its line parser, the status map, the body
// readers (by length, chunked, to the close), Basic authentication.
//
// Texts handed out (headers, lines, values) are malloc'ed; the caller frees
// them with free(). Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/transport/http_client_error.h"
#include "platform/containers/array.h"
#include "platform/containers/cbuffer.h"

class CTransport;

namespace http {

// The element of the challenge lists of a reply.
class CHTTPBuffer : public CBuffer {
 public:
  CHTTPBuffer() = default;
  ~CHTTPBuffer() override = default;
};

// Bounds on what a peer may send; past them the reply is malformed.
constexpr size_t kMaxLineLength = 64 * 1024;  // one header, chunk-size or trailer line
constexpr int kMaxHeaderLines = 256;          // lines of one reply header (or of a trailer)
// The most body bytes dropped to keep a connection (FlushIncommingData).
constexpr uint64_t kMaxDroppedBody = 64 * 1024;

constexpr uint64_t kNoLength = ~uint64_t{0};

}  // namespace http

typedef int AUTH_TYPE;
enum : int { AUTH_TYPE_NONE = -1, AUTH_TYPE_BASIC = 0 };

// A request from which a header is written. Text fields are malloc'ed texts
// or null; a null or empty text leaves its line out.
struct SHttpRequest {
  char* method = nullptr;
  int protocol = -1;             // absolute form: 0 "http://", 1 "https://", else no scheme
  char* absoluteHost = nullptr;  // set: the request line names scheme, host and port
  unsigned int port = 0;         // of the target (request line and Host)
  char* path = nullptr;
  char* query = nullptr;
  char* host = nullptr;  // Host header (may be the same pointer as absoluteHost)
  char* contentType = nullptr;
  uint64_t contentLength = http::kNoLength;  // kNoLength: no Content-Length line
  char* transferEncoding = nullptr;
  char* connection = nullptr;
  char* proxyConnection = nullptr;
  char* authorization = nullptr;  // the whole value: "Basic " and the credentials
  char* proxyAuthorization = nullptr;
  char* extraHeaders = nullptr;  // written unchanged; each line carries its CR LF

  // Frees every text and clears the record.
  void Free();
};

// A parsed reply header.
struct SHttpReply {
  SHttpReply();
  SHttpReply(const SHttpReply&) = delete;
  SHttpReply& operator=(const SHttpReply&) = delete;

  void Reset();

  int status = 0;
  int major = 0;
  int minor = 0;
  CBuffer contentType;        // text with its NUL, or empty
  int transferEncoding = -1;  // -1 none, 0 identity, 1 chunked
  int connection = -1;        // -1 none, 0 keep-alive, 1 close
  int proxyConnection = -1;   // as connection
  uint64_t contentLength = http::kNoLength;
  CArray<http::CHTTPBuffer, const http::CHTTPBuffer&> proxyChallenges;
  CArray<http::CHTTPBuffer, const http::CHTTPBuffer&> serverChallenges;
  CBuffer location;
  int retryAfter = 0;
  bool headerComplete = false;
  bool bypassCache = false;

  // Lines of the current header (the bound).
  int lineCount = 0;

  // The content type and location as texts, or null when empty.
  const char* ContentType() const;
  const char* Location() const;
};

// The record the body readers work on. The request handle holds one.
struct SHttpBodyState {
  CTransport* transport = nullptr;
  SHttpReply* reply = nullptr;
  uint64_t read = 0;                    // bytes of the body, or of the current chunk
  uint64_t expected = http::kNoLength;  // length, chunk size; kNoLength: unknown / size line due
  char* pending = nullptr;              // partial line of a non-blocking read
};

// Status of the last reply read and the Retry-After of a 503.
struct HTTP_RESPONSE_INFO {
  unsigned int retryAfter;
  unsigned int status;
};

namespace http {

// Header text of the request, or null when the request is not valid.
char* CreateHeader(const SHttpRequest* request);
// Writes the header into the transport's send buffer, flushed when asked.
HTTP_CLIENT_ERROR SendHeader(CTransport* transport, const SHttpRequest* request, bool flush);
// Sends header and body, reads the reply header and maps its status.
HTTP_CLIENT_ERROR SendHeaderBodyAndReceiveHeader(CTransport* transport, const SHttpRequest* request,
                                                 const void* body, uint64_t bodyLength, SHttpReply* reply,
                                                 HTTP_RESPONSE_INFO* info);
// Header-only exchange with its own X-Bypass-Cache repeat.
HTTP_CLIENT_ERROR SendAndReceiveHeader(CTransport* transport, const SHttpRequest* request, SHttpReply* reply);

// One reply line (modified in place) into the reply.
HTTP_CLIENT_ERROR ParseReplyLine(char* line, SHttpReply* reply);
// Reads a whole reply header; without wait, pending carries a partial line.
HTTP_CLIENT_ERROR ReadHeader(CTransport* transport, SHttpReply* reply, bool wait, char** pending);
HTTP_CLIENT_ERROR MapStatusCodeToErrorCode(int status);

// Body readers: HTTP_CLIENT_SUCCESS with the count, HTTP_CLIENT_ERROR_END_OF_DATA
// at the end of the body.
HTTP_CLIENT_ERROR ReadData(SHttpBodyState* state, void* buffer, size_t size, size_t* count, bool wait);
HTTP_CLIENT_ERROR ReadChunkedData(SHttpBodyState* state, void* buffer, size_t size, size_t* count, bool wait);
HTTP_CLIENT_ERROR ReadLinearData(SHttpBodyState* state, void* buffer, size_t size, size_t* count, bool wait);
HTTP_CLIENT_ERROR ReadRawData(CTransport* transport, void* buffer, size_t size, bool wait, bool closedIsEarly,
                              size_t* count);
// One line with its line end (bounded by kMaxLineLength). With wait the line
// is read with the timed receive (HTTP_CLIENT_ERROR_RECEIVE when none comes); without, the
// partial line is resumed from and handed back through *line.
HTTP_CLIENT_ERROR GetLine(CTransport* transport, char** line, bool wait);
// Reads the body into the buffer until it is full or the body ended.
HTTP_CLIENT_ERROR ReadIncommingData(CTransport* transport, SHttpReply* reply, void* buffer, size_t size,
                                    size_t* count);
// Reads and drops the body of a complete header, so that the connection can
// carry the next request. A body of more than kMaxDroppedBody bytes, or one
// without a length that runs to the close, is not drained: the transport is
// disconnected instead (HTTP_CLIENT_SUCCESS; the next request reconnects).
// The whole body is due within one time-out of the transport; after it the
// read fails as a time-out does (HTTP_CLIENT_ERROR_RECEIVE, disconnected).
HTTP_CLIENT_ERROR FlushIncommingData(CTransport* transport, SHttpReply* reply);

// Stores "Basic " and base64(user ":" password) as the (proxy) authorization.
HTTP_CLIENT_ERROR AuthBasic(CTransport* transport, const char* user, const char* password, bool proxy,
                            SHttpRequest* request);
AUTH_TYPE GetMaxAuthType(const CArray<CHTTPBuffer, const CHTTPBuffer&>& challenges, const char** parameters);
const char* GetAuthData(const CArray<CHTTPBuffer, const CHTTPBuffer&>& challenges, AUTH_TYPE type);
HTTP_CLIENT_ERROR GetAuthHeaderField(CTransport* transport, const char* user, const char* password,
                                     bool proxy, const CArray<CHTTPBuffer, const CHTTPBuffer&>& challenges,
                                     SHttpRequest* request);
bool IsAuthPersistent(const char* scheme);

bool IsConnectionCloseReq(const SHttpReply* reply);
void CheckConnectionClose(const SHttpReply* reply, CTransport* transport);
bool IsHTTPVersionLower(int major1, int minor1, int major2, int minor2);
bool IsReplyNoBody(int status);

// A name table: {name, length}; a line matches the first entry whose name
// equals its first length characters, ASCII case folded.
struct HeaderName {
  const char* name;
  size_t length;
};
int GetIndex(const char* line, const HeaderName* table, size_t entries);
extern const HeaderName hf_array[26];
// Removes every trailing CR and LF in place.
void TrimCRLF(char* text);

bool IsSentSizeOk(size_t sent);
bool IsInvalidCert(size_t sent);

}  // namespace http
