// Results of every certificate check (verify-trust interface, chain builder,
// trust-list store and its download client, signature verifiers, TLS
// verification callbacks), and the certificate chain buffer in which a TLS
// client hands the server's certificates to a verification callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// 0 accepts; every other value refuses. Valid range -1 to 46.
typedef int32_t QirVerifyTrustResult;

enum : int32_t {
  QIR_VT_NOT_DECIDED = -1,                 // initial value of a details record
  QIR_VT_OK = 0,                           // trusted / verified / success
  QIR_VT_NO_CERTIFICATE_TABLE = 1,         // no usable signature certificate table in the file
  QIR_VT_DIGEST_MISMATCH = 2,              // a signed digest differs from the computed one
  QIR_VT_SIGNER_INVALID_AT_TIMESTAMP = 4,  // signer certificate not valid at the time stamp
  QIR_VT_NO_HASH_OBJECT = 5,               // no hash object for the digest algorithm
  QIR_VT_ROOT_INVALID = 6,  // root not valid at the time or revoked; bad time-stamp counter-signature
  QIR_VT_NO_SIGNER_CERTIFICATE = 7,       // no signer certificate was found
  QIR_VT_SIGNER_INVALID_NOW = 8,          // signer certificate not valid now
  QIR_VT_NOT_SIGNED_DATA = 9,             // certificate-table entry is no PKCS#7 SignedData
  QIR_VT_FILE_ERROR = 10,                 // file cannot be opened or read
  QIR_VT_COUNTER_SIGNATURE_INVALID = 11,  // counter-signature or time stamp does not verify
  QIR_VT_NO_MEMORY =
      12,  // out of memory; download too large or without length; name or address cannot be formed
  QIR_VT_SUBJECT_MISMATCH = 13,       // leaf subject does not match the required subject
  QIR_VT_NO_STORE = 14,               // validation flags lack 0x4 and the handle has no store
  QIR_VT_MALFORMED_SIGNED_DATA = 17,  // malformed or unusable signed data
  QIR_VT_MISSING_FUNCTION = 18,       // callback slot without a function; empty download address
  QIR_VT_BAD_ARGUMENT = 21,           // bad argument (chain buffer below 4 bytes, missing context, ...)
  QIR_VT_MALFORMED_CHAIN = 22,        // a record overruns the buffer, is no certificate, or no certificate
  QIR_VT_BAD_UNAUTHENTICATED_ATTRIBUTE = 25,
  QIR_VT_CERTIFICATE_TABLE_POSITION = 26,  // certificate table not at the end or its entry does not fill it
  QIR_VT_CONTENT_TYPE_MISMATCH = 27,
  QIR_VT_MISSING_AUTHENTICATED_ATTRIBUTE = 28,
  QIR_VT_NO_MATCHING_SIGNER = 29,  // no certificate matches the signer and verifies its signature
  QIR_VT_NOT_HTTP_ADDRESS = 36,
  QIR_VT_DOWNLOAD_FAILED = 37,
  QIR_VT_NO_SUCH_FILE = 38,
  QIR_VT_CACHE_DIRECTORY = 39,     // trust-list cache directory cannot be prepared
  QIR_VT_TRUST_LIST_REFUSED = 40,  // trust list does not verify or does not cover the certificates
  QIR_VT_LEAF_REFUSED = 41,        // the leaf-acceptance callback refused the leaf
  QIR_VT_CHAIN_INVALID = 42,
  QIR_VT_FIRST = -1,
  QIR_VT_LAST = 46,
};

// True for the values that a verification may return (-1 to 46).
inline bool QirVerifyTrustResultIsDefined(int32_t value) {
  return value >= QIR_VT_FIRST && value <= QIR_VT_LAST;
}

// Chain buffer: records back to back, leaf first, each a u32 length in host
// byte order and that many bytes of one DER certificate; no padding, no
// terminator.

// Bytes one record of a certificate of length bytes takes.
inline size_t QirChainRecordSize(uint32_t length) { return sizeof(uint32_t) + length; }

// Writes one record at out (QirChainRecordSize(length) bytes); returns the
// bytes written.
inline size_t QirChainWriteRecord(unsigned char* out, const unsigned char* der, uint32_t length) {
  std::memcpy(out, &length, sizeof length);
  if (length) std::memcpy(out + sizeof length, der, length);
  return QirChainRecordSize(length);
}

// Reads the record at *offset: 1 with the certificate's bytes and *offset
// moved behind the record; 0 at the end of the buffer; -1 when the record
// runs past the buffer (a malformed chain). Never reads past length.
inline int QirChainNextRecord(const unsigned char* chain, uint64_t length, uint64_t* offset,
                              const unsigned char** der, uint32_t* derLength) {
  if (*offset >= length) return 0;
  const uint64_t left = length - *offset;
  if (left < sizeof(uint32_t)) return -1;
  uint32_t n;
  std::memcpy(&n, chain + *offset, sizeof n);
  if (n > left - sizeof(uint32_t)) return -1;
  *der = chain + *offset + sizeof(uint32_t);
  *derLength = n;
  *offset += sizeof(uint32_t) + n;
  return 1;
}
