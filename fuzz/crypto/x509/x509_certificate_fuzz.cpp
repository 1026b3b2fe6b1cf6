// X.509 certificates from DER or PEM: parse, then every derived value a
// chain check reads (digest, signature, key, self-signature, name texts,
// typed extensions, thumbprint, subject comparison).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/x509/x509_certificate.h"
#include "crypto/x509/x509_extension.h"

// Runs a parsed certificate through its readers and drops most results, so a fault there shows
// only as a crash or sanitizer report. Two results must hold or the run aborts: the thumbprint's
// length, and a copy keeping the original's raw encoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray bytes;
  if (size == 0 || !bytes.CopyData(static_cast<long>(size), data)) return 0;
  CountedPtr<X509Certificate> c = X509Certificate::FromBytes(bytes);
  if (!c) return 0;
  ByteArray digest, signature, thumbprint;
  c->Hash(digest);
  c->Signature(signature);
  c->VerifySignature(c->GetRSA());
  c->IsSelfSigned();
  c->IssuerName();
  c->SubjectName();
  // SHA-1 gives 160 bits, so a certificate that parsed must yield exactly 20 bytes here.
  if (!c->GetThumbprint(HashAlgorithm::SHA1, thumbprint) || thumbprint.Length() != 20) abort();
  static const X501NameValuePairs<1> pairs = {1, {{L"CN", L"x"}}};
  X509SubjectCompareContext context{3, &pairs};
  // The context holds only a pointer to the pairs, so they must outlive this call.
  c->EvaluateSubjectMatch(&context);
  if (CountedPtr<X509ExtensionCollection> ext = c->Extensions()) {
    ByteArray id;
    // Contains comes before each Get because Get's result is dereferenced at once.
    if (ext->Contains("2.5.29.14"))
      SubjectKeyIdentifierExtension(*ext->Get("2.5.29.14")).GetSubjectKeyIdentifier(id);
    if (ext->Contains("2.5.29.35"))
      AuthorityKeyIdentifierExtension(*ext->Get("2.5.29.35")).GetKeyIdentifier(id);
    if (ext->Contains("2.5.29.19")) BasicConstraintsExtension(*ext->Get("2.5.29.19")).Decode();
    if (ext->Contains("2.5.29.31")) CRLDistributionPointsExtension(*ext->Get("2.5.29.31"));
  }
  X509Certificate copy(*c);
  if (!ByteArray::Compare(copy.RawEncoding(), c->RawEncoding())) abort();
  return 0;
}
