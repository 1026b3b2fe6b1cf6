// HttpClient: the small plain-HTTP download client of the trust-list store.
// One GET per call, read in 256-byte pieces, with optional server and proxy
// credentials (borrowed) and an upper bound on the size.
#pragma once

#include <cstdint>

#include "crypto/byte_array.h"
#include "crypto/verify_trust_result.h"
#include "trustlist/download/network_credential.h"

class HttpClient {
 public:
  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Borrowed; false for null.
  bool SetCredential(NetworkCredential* credential);
  bool SetProxy(HttpProxySettings* proxy);

  // Downloads url (its first urlLength characters) into out; the whole
  // exchange, from the connect to the last byte, ends within timeoutSeconds
  // (a download still running then has failed). Results:
  // QIR_VT_OK downloaded; QIR_VT_NO_MEMORY no memory, no announced length or
  // more than maximum bytes; QIR_VT_MISSING_FUNCTION empty address;
  // QIR_VT_NOT_HTTP_ADDRESS not a usable "http" address;
  // QIR_VT_DOWNLOAD_FAILED the download failed; QIR_VT_NO_SUCH_FILE the
  // server has no such file.
  QirVerifyTrustResult DownloadData(ByteArray& out, const char* url, uint64_t urlLength,
                                    uint32_t timeoutSeconds, uint64_t maximum);

  // Splits url: the scheme runs from *schemeStart to *schemeEnd when the
  // first "/" or ":" starts "://" (both null otherwise); the host starts
  // after "://" (or at url without a scheme); the path at the first "/"
  // after the host start (null without one). Any out pointer may be null.
  static void SplitUrl(const char* url, const char** schemeStart, const char** schemeEnd,
                       const char** hostStart, const char** pathStart);

 private:
  HttpProxySettings* m_proxy = nullptr;
  NetworkCredential* m_credential = nullptr;
};
