// CWyrCommProtocol: the HTTPS transport of the management protocol. One
// object serves one connection (server address, port, request path) with its
// HTTP credentials, proxy and PKI cache directory. A request goes out as one
// XML body or as a multipart body whose first part is the XML; the whole
// reply is read (at most kMaxReplyBody bytes) and turned into consecutive
// part records (WYR_MULTI_PART_REP) in a CBuffer.
//
// The object also supplies the TLS verification callback that runs when the
// system's trust evaluation refuses the server: the server's certificate
// must name the server address, and the chain is then checked against the
// maker's root through the certificate trust list named after the leaf
// (fetched from the certificate server, cached in the PKI cache directory).
//
// A redirect of a management POST from https to plain http is refused
// (HTTP_CLIENT_ERROR_BAD_REDIRECT): it would send the request, token
// included, in clear.
//
// Results are HTTP client error numbers (HTTP_CLIENT_SUCCESS on success); the ones made
// here are HTTP_CLIENT_ERROR_NO_MEMORY, HTTP_CLIENT_ERROR_INVALID_ARG,
// HTTP_CLIENT_ERROR_MALFORMED_REPLY (malformed multipart reply) and
// HTTP_CLIENT_ERROR_BODY_TOO_LONG (reply body above the cap). Not
// thread-safe: one exchange at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/verify_trust_result.h"
#include "net/http/http_client.h"
#include "platform/containers/cbuffer.h"
#include "wyr/messages/reply_parts.h"
#include "wyr/messages/resource_proxy.h"

// The reply part records and their types (WYR_MULTI_PART_REP,
// _WYR_MULTI_PART_TYPE) come from wyr::MultiPartRecords; the proxy readers
// serve the reply parser as its wyr::ResourceProxy.
class CWyrCommProtocol final : public wyr::MultiPartRecords, public wyr::ResourceProxy {
 public:
  // One part of an outgoing multipart request; the caller owns name and data.
  struct WYR_MULTI_PART_REQ {
    uint64_t recordSize;  // parts below 40 are skipped; writers set sizeof (40)
    uint32_t type;        // _WYR_MULTI_PART_TYPE
    const char* name;     // form field name; a null name skips the part
    const void* data;
    uint64_t size;
  };

  // A part header line the parser knows: compared ignoring ASCII case, as a
  // prefix of compareLength characters (0: the whole line).
  struct _HEADER_STR {
    const char* name;
    uint32_t compareLength;
  };
  // "Content-Disposition:", "Content-Type:", the empty line; ended by a null name.
  static const _HEADER_STR hf_array[];

  // Line kinds of GetIndex.
  enum : int {
    kLineDisposition = 0,
    kLineContentType = 1,
    kLineEmpty = 2,
    kLineBoundary = 3,
    kLineClosing = 4,
    kLineOther = 5,
  };

  // Part types of ParseContentType.
  enum : int { kPartText = 0, kPartBinary = 1, kPartNested = 2 };

  // Length of the boundary of a multipart request.
  static constexpr size_t kBoundaryLength = 40;
  // Most bytes of a reply body that are read; more gives HTTP_CLIENT_ERROR_BODY_TOO_LONG.
  static constexpr size_t kMaxReplyBody = 64u * 1024 * 1024;
  // Deepest nesting of multipart/mixed parts in a reply; deeper gives
  // HTTP_CLIENT_ERROR_MALFORMED_REPLY.
  static constexpr int kMaxNesting = 8;

  CWyrCommProtocol();
  ~CWyrCommProtocol();
  CWyrCommProtocol(const CWyrCommProtocol&) = delete;
  CWyrCommProtocol& operator=(const CWyrCommProtocol&) = delete;

  // --- settings (0 or an error number)
  int SetServerAddress(const char* host, unsigned int port);
  int SetRequestPath(const char* path);
  int SetProxyAddress(const char* host, unsigned int port);
  int SetAuthUser(const char* user, const char* password);
  int SetAuthProxy(const char* user, const char* password);
  int SetPkiCacheDirectory(const char* directory);
  int SetProxyFallback(bool enabled);
  // Replaces the text in *field with a copy of text (null clears); false for
  // a null field or a failed copy (the field is then null).
  static bool CopyString(char** field, const char* text);
  // Fills the three HTTP records as SendXmlRequest does (without body length
  // and data; the records point at this object's texts) and returns the
  // content type "text/xml".
  const char* SetHttpStructures(_HTTP_AUTH_A* auth, _HTTP_TARGET_A* target, _HTTP_INPUT_DATA_A* input) const;
  // The verification record of this object's exchanges: VerifyServerCertificate
  // with this object as context, plain-http redirects refused. The fetch of
  // a reply's URL resources does not pass it: those come only from servers
  // the system trusts.
  _SERVER_VERIFICATION_CFG GetServerVerificationCfg() const;

  // --- readers (null or 0 when unset)
  const char* GetUser() const { return m_user; }
  const char* GetPassword() const { return m_password; }
  const char* GetProxyUser() const override { return m_proxyUser; }
  const char* GetProxyPassword() const override { return m_proxyPassword; }
  const char* GetPkiCacheDirectory() const { return m_pkiCacheDirectory; }
  const char* GetServerAddress() const { return m_serverAddress; }
  unsigned int GetServerPort() const { return m_serverPort; }
  const char* GetRequestPath() const { return m_requestPath; }
  const char* GetProxyAddress() const override { return m_proxyAddress; }
  unsigned int GetProxyPort() const override { return m_proxyPort; }

  // --- exchanges; on 0 the part records of the reply are appended to parts
  int SendXmlRequest(const char* xml, unsigned long length, CBuffer& parts, unsigned int timeout,
                     HTTP_RESPONSE_INFO* info);
  int SendMultiPartRequest(const WYR_MULTI_PART_REQ* parts, unsigned long count, CBuffer& replyParts,
                           unsigned int timeout);
  // A reply body and its content type (null: none) into part records; the
  // body stays as it is.
  static int ParseResponse(CBuffer& body, const char* contentType, CBuffer& parts);

  // --- building blocks
  // The 40-character boundary for the time given (seconds since 1970):
  // 24 hyphens, "3kMBisMe", the low 32 bits as eight hex digits (a value
  // below 0x10000000 padded on the left with spaces). out holds 41 bytes.
  static void MakeBoundary(uint64_t now, char out[kBoundaryLength + 1]);
  static uint64_t GetSizeMp(const WYR_MULTI_PART_REQ* parts, unsigned long count, size_t boundaryLength);
  static int WriteDataMp(HTTP_HANDLE handle, const WYR_MULTI_PART_REQ* parts, unsigned long count,
                         const char* boundary);
  static const char* GetBoundaryFromContentType(const char* contentType);
  static bool AddPartToOutputBuffer(uint32_t type, const char* name, const void* data, size_t size,
                                    CBuffer& out);
  // The next line (an allocated copy, free() it) and its CR LF taken from the
  // buffer by advancing its read position; null for an empty buffer or when
  // memory runs out (*failed then true, when given).
  static char* ReadLine(CBuffer& buffer, bool* failed = nullptr);
  static int GetIndex(const char* line, const char* boundary, const _HEADER_STR* table);
  static int ParseHeaderLine(const char* line, const char* boundary, const char** value);
  static char* ParseContentDisposition(const char* value);
  static int ParseContentType(const char* value);
  static char* ReadMpData(CBuffer& buffer, const char* boundary, size_t* size);
  static int ParseMultiPartImpl(CBuffer& body, const char* boundary, CBuffer& out);
  static int ParseMultiPart(const CBuffer& body, const char* boundary, CBuffer& out);
  // The data of the XML part (type 0 with data), or null; unique: a second
  // such part gives null. *size gets its data size (0 when none).
  static const char* GetXmlPart(const CBuffer& parts, bool unique, uint32_t* size);

  // --- server certificate check
  // The TLS layer's verification callback; context is the CWyrCommProtocol.
  static QirVerifyTrustResult VerifyServerCertificate(void* chain, unsigned long length, void* context,
                                                      unsigned int* detail);
  // The check behind it. The server's own certificate (the chain's first)
  // must name the server address (CertificateNamesHost), else
  // QIR_VT_SUBJECT_MISMATCH without any trust list being fetched; then the
  // chain is checked against the maker's root through the trust lists.
  QirVerifyTrustResult VerifyCertificateByMeansPkiServer(const void* chain, unsigned long length,
                                                         unsigned int* detail);
  // Whether the DER certificate names host: a subjectAltName DNS name (a
  // wildcard only as the whole left-most label, above two further labels)
  // or, for an IP literal, a subjectAltName IP address; a certificate
  // without subjectAltName by a common name of its subject. False for
  // anything that does not parse.
  static bool CertificateNamesHost(const unsigned char* der, uint32_t length, const char* host);

 private:
  int ReadReply(HTTP_HANDLE handle, CBuffer& parts, HTTP_RESPONSE_INFO* info);
  // ParseResponse; consume: a multipart body is parsed in place, its lines
  // taken off it, instead of on a copy.
  static int ParseReplyBody(CBuffer& body, const char* contentType, CBuffer& parts, bool consume);

  char* m_user = nullptr;
  char* m_password = nullptr;
  char* m_proxyUser = nullptr;
  char* m_proxyPassword = nullptr;
  char* m_pkiCacheDirectory = nullptr;
  char* m_serverAddress = nullptr;
  unsigned int m_serverPort = 0;
  char* m_requestPath = nullptr;
  char* m_proxyAddress = nullptr;
  unsigned int m_proxyPort = 0;
  char m_readBuffer[1024];
};

static_assert(sizeof(CWyrCommProtocol::WYR_MULTI_PART_REQ) == 40, "request part record is 40 bytes");

// The diagnostic records of the fallback certificate check, one per server
// class (1: the management server's host, 2: the second service host, 0:
// any other). Written by every check, read by nobody but tests.
struct WyrPKIServerVerifyChainDiagnostic {
  uint32_t lastResult;
  uint32_t lastDetail;
  uint32_t lastFailResult;
  uint32_t lastFailDetail;
  uint64_t startTime;
  uint64_t endTime;
  uint32_t flags;  // bit 0 a check ran, bit 1 a check failed
};
extern WyrPKIServerVerifyChainDiagnostic gWyrPKIServerVerifyChainDiagnostic[3];
