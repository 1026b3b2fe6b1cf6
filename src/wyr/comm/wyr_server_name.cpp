// Whether a server certificate names the host a connection went to: its
// subjectAltName DNS names (a wildcard only as the whole left-most label) and
// IP addresses, or, when it has no subjectAltName, the common names of its
// subject.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "crypto/asn1/asn1.h"
#include "crypto/asn1/asn1_tags.h"
#include "crypto/byte_array.h"
#include "crypto/x509/x509_certificate.h"
#include "crypto/x509/x509_oids.h"
#include "platform/text/tutils.h"
#include "wyr/comm/wyr_comm_protocol.h"

namespace {

const uint8_t kDnsName = ASN1Tag::Context(2);    // [2] IA5String
const uint8_t kIpAddress = ASN1Tag::Context(7);  // [7] OCTET STRING

// The host as an address: 4 or 16 octets, 0 when it is a name. Brackets
// around an IPv6 literal are allowed.
size_t HostAddress(const std::string& host, unsigned char out[16]) {
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return 4;
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (inet_pton(AF_INET6, bare.c_str(), out) == 1) return 16;
  return 0;
}

// The text of a string value; false when it holds a NUL (such a name never
// matches).
bool Text(const ASN1& node, std::string& out) {
  const ByteArray& v = node.Value();
  out.clear();
  if (v.IsEmpty() || !v.HasData()) return true;
  out.assign(reinterpret_cast<const char*>(v.GetData()), static_cast<size_t>(v.Length()));
  return out.find('\0') == std::string::npos;
}

std::string WithoutFinalDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A DNS name of the certificate against a host name, ASCII case ignored. A
// "*" stands only for one whole left-most label, and only above at least two
// further labels ("*.example.com", not "*.com" or "w*.example.com").
bool DnsNameMatches(const std::string& pattern, const std::string& host) {
  const std::string p = WithoutFinalDot(pattern), h = WithoutFinalDot(host);
  if (p.empty() || h.empty()) return false;
  if (p.find('*') == std::string::npos) return EqualIgnoringCase(p, h);
  if (p.compare(0, 2, "*.") != 0 || p.find('*', 1) != std::string::npos) return false;
  const std::string suffix = p.substr(1);  // ".example.com"
  if (suffix.find('.', 1) == std::string::npos) return false;
  const size_t dot = h.find('.');
  if (dot == 0 || dot == std::string::npos) return false;
  return EqualIgnoringCase(h.substr(dot), suffix);
}

bool IsStringType(uint8_t tag) {
  // UTF8String, PrintableString, T61String, IA5String
  return tag == ASN1Tag::kUtf8String || tag == ASN1Tag::kPrintableString || tag == ASN1Tag::kTeletexString ||
         tag == ASN1Tag::kIa5String;
}

bool CommonNameMatches(const ASN1& subject, const std::string& host, bool address) {
  for (int32_t i = 0; i < subject.Count(); ++i) {
    const ASN1& rdn = subject[i];
    for (int32_t j = 0; j < rdn.Count(); ++j) {
      const ASN1& pair = rdn[j];
      if (pair.Count() < 2 || pair[0].Tag() != ASN1Tag::kOid ||
          !pair[0].CompareValueWith(sizeof X509Oid::kCommonName, X509Oid::kCommonName) ||
          !IsStringType(pair[1].Tag()))
        continue;
      std::string name;
      if (!Text(pair[1], name)) continue;
      if (address ? EqualIgnoringCase(name, host) : DnsNameMatches(name, host)) return true;
    }
  }
  return false;
}

}  // namespace

bool CWyrCommProtocol::CertificateNamesHost(const unsigned char* der, uint32_t length, const char* host) {
  if (der == nullptr || length == 0 || host == nullptr || host[0] == '\0') return false;
  try {
    ByteArray bytes;
    if (!bytes.CopyData(static_cast<long>(length), der)) return false;
    CountedPtr<X509Certificate> cert = X509Certificate::FromBytes(bytes);
    if (!cert) return false;
    const std::string h = host;
    unsigned char address[16];
    const size_t addressLength = HostAddress(h, address);

    CountedPtr<X509ExtensionCollection> extensions = cert->Extensions();
    if (!extensions || !extensions->Contains(X509Oid::kSubjectAltName))
      return CommonNameMatches(cert->Subject(), h, addressLength != 0);
    CountedPtr<X509Extension> san = extensions->Get(X509Oid::kSubjectAltName);
    if (!san || san->Value().Count() != 1) return false;
    const ASN1& names = san->Value()[0];
    for (int32_t i = 0; i < names.Count(); ++i) {
      const ASN1& name = names[i];
      if (addressLength != 0) {
        if (name.Tag() == kIpAddress && name.CompareValueWith(static_cast<int64_t>(addressLength), address))
          return true;
      } else if (name.Tag() == kDnsName) {
        std::string text;
        if (Text(name, text) && DnsNameMatches(text, h)) return true;
      }
    }
    return false;
  } catch (...) {
    return false;
  }
}
