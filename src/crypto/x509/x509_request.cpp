// PKCS#10 certification requests: subject and attributes, the RSA key, and
// the signature the caller made over the request information.
#include <cstring>
#include <initializer_list>

#include "crypto/asn1/asn1_tags.h"
#include "crypto/x509/x509_crl.h"
#include "crypto/x509/x509_oids.h"
#include "platform/contract_check.h"

namespace {

// Builds a PKCS#10 request as a tree of ASN1 nodes kept in four members: subject, key, attributes
// and signature. SetProperty, SetPublicKey and SetHash fill them, and Store joins them into the
// tree whose encoding the two byte getters return. The order of calls matters: set the fields and
// the key, have the bytes from GetBytesForSignature signed by the caller, hand the result to
// SetHash, then call GetBytes. A field changed after signing leaves a signature over other bytes,
// since the signature is stored as given.
const uint8_t kAttributes = ASN1Tag::ContextConstructed(0);

// These arrays hold the contents octets alone, without tag and length, because IsOid compares them
// with a node's Value().
const uint8_t kChallenge[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x07};
const uint8_t kUnstructured[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x02};
const uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const uint8_t kSha1WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};

// Nodes made in memory are invalid (tag 0) when their storage could not be had.
bool Valid(std::initializer_list<const ASN1*> nodes) {
  for (const ASN1* n : nodes)
    if (!n->IsValid()) return false;
  return true;
}

// The encoding of a node built in memory; empty when it cannot be made.
ByteArray Encoded(const ASN1& node) {
  // A node still marked modified after GetBytes could not be encoded, so the test has to follow
  // the call.
  const ByteArray& bytes = node.GetBytes();
  if (node.IsModified()) return ByteArray();
  return bytes;
}

// The lengths are compared before memcmp, so a shorter value is not read past its end.
bool IsOid(const ASN1& node, const uint8_t* oid, size_t length) {
  return node.Tag() == ASN1Tag::kOid && static_cast<size_t>(node.Value().Length()) == length &&
         std::memcmp(node.Value().GetData(), oid, length) == 0;
}

// SEQUENCE { SEQUENCE { OID, NULL }, BIT STRING { 00, octets } }.
bool AlgorithmAndBits(ASN1& out, const X509CertificateRequest::OidOctets& oid, const ByteArray& octets) {
  ASN1 algorithm(ASN1Tag::kSequence);
  // The leading zero octet gives the number of unused bits in the last octet. Octets AA BB become
  // 00 AA BB, and empty octets leave 00 alone.
  ByteArray bits;
  const unsigned char zero = 0;
  if (!bits.CopyData(1, &zero) || (!octets.IsEmpty() && !bits.AppendData(octets))) return false;
  // The tree is built in locals and reaches out by the final Copy, so an earlier failure leaves
  // out as it was.
  ASN1 result(ASN1Tag::kSequence);
  const ASN1 type(ASN1Tag::kOid, oid.octets, oid.length), null(ASN1Tag::kNull),
      bitString(ASN1Tag::kBitString, bits);
  if (!Valid({&algorithm, &result, &type, &null, &bitString})) return false;
  if (!algorithm.Add(type) || !algorithm.Add(null) || !result.Add(algorithm) || !result.Add(bitString))
    return false;
  return out.Copy(result);
}

}  // namespace

// SetProperty indexes this table by Field, so the order must follow that enumeration. The first
// seven entries belong to the subject, the last two to the attributes.
const X509CertificateRequest::OidOctets X509CertificateRequest::Oids[9] = {
    {X509Oid::kCountryName, sizeof X509Oid::kCountryName},
    {X509Oid::kStateOrProvinceName, sizeof X509Oid::kStateOrProvinceName},
    {X509Oid::kLocalityName, sizeof X509Oid::kLocalityName},
    {X509Oid::kOrganizationName, sizeof X509Oid::kOrganizationName},
    {X509Oid::kOrganizationalUnitName, sizeof X509Oid::kOrganizationalUnitName},
    {X509Oid::kCommonName, sizeof X509Oid::kCommonName},
    {X509Oid::kEmailAddress, sizeof X509Oid::kEmailAddress},
    {kChallenge, sizeof kChallenge},
    {kUnstructured, sizeof kUnstructured},
};

// SetPublicKey takes entry 0 and SetHash entry 1 by number.
const X509CertificateRequest::OidOctets X509CertificateRequest::OidsAlgorithm[2] = {
    {kRsaEncryption, sizeof kRsaEncryption},
    {kSha1WithRsa, sizeof kSha1WithRsa},
};

X509CertificateRequest::X509CertificateRequest() { CreateEmpty(); }

// The members start with their tags but no children. Store reads a child count of zero as "not
// set" for the key and the attributes.
void X509CertificateRequest::CreateEmpty() {
  m_subject = ASN1(ASN1Tag::kSequence);
  m_publicKeyInfo = ASN1(ASN1Tag::kSequence);
  m_attributes = ASN1(kAttributes);
  m_signature = ASN1(ASN1Tag::kSequence);
}

// Null text is refused, while an empty string is stored as a value of length zero. The caller's
// tag selects the string type of the value.
bool X509CertificateRequest::SetProperty(Field field, const char* text, uint8_t tag) {
  if (!text) return false;
  QIR_CONTRACT(field >= CountryName && field <= UnstructuredName, "a request field");
  const ASN1 value(tag, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
  ASN1& container = field <= EmailAddress ? m_subject : m_attributes;
  // A container that could not be made when memory ran out.
  if (!container.IsValid()) return false;
  return SetProperty(container, Oids[field].octets, Oids[field].length, value);
}

// The two containers nest differently. A subject child is SET { SEQUENCE { OID, value } }, an
// attribute is SEQUENCE { OID, SET { value } }. The result points at the value node inside the
// container, or is null when the identifier is absent.
ASN1* X509CertificateRequest::FindProperty(ASN1& container, const uint8_t* oid, size_t oidLength) {
  for (int32_t i = 0; i < container.Count(); ++i) {
    ASN1& child = container[i];
    if (container.Tag() == ASN1Tag::kSequence) {
      QIR_CONTRACT(child.Tag() == ASN1Tag::kSet && child.Count() == 1 && child[0].Count() == 2,
                   "a subject attribute");
      if (IsOid(child[0][0], oid, oidLength)) return &child[0][1];
    } else {
      QIR_CONTRACT(child.Tag() == ASN1Tag::kSequence && child.Count() == 2 && child[1].Count() == 1,
                   "a request attribute");
      if (IsOid(child[0], oid, oidLength)) return &child[1][0];
    }
  }
  return nullptr;
}

bool X509CertificateRequest::SetProperty(ASN1& container, const uint8_t* oid, size_t oidLength,
                                         const ASN1& value) {
  QIR_CONTRACT(container.Tag() == ASN1Tag::kSequence || container.Tag() == kAttributes,
               "a subject or attributes");
  // A property that is already there keeps its place and gets the new value, so an identifier is
  // not entered twice.
  if (ASN1* present = FindProperty(container, oid, oidLength)) {
    // The nodes above the value are encoded anew.
    for (int32_t i = 0; i < container.Count(); ++i) {
      ASN1& child = container[i];
      ASN1* holder = container.Tag() == ASN1Tag::kSequence ? &child[0] : &child[1];
      ASN1* node = container.Tag() == ASN1Tag::kSequence ? &child[0][1] : &child[1][0];
      // The value is recognised by address, which gives access to its parents. If it is
      // container[2][0][1] in a subject, then container[2][0], container[2] and container are
      // marked.
      if (node != present) continue;
      present->Copy(value);
      holder->SetASN1Flag(ASN1_Flags::Modified);
      child.SetASN1Flag(ASN1_Flags::Modified);
      container.SetASN1Flag(ASN1_Flags::Modified);
      break;
    }
    return true;
  }
  const ASN1 type(ASN1Tag::kOid, oid, oidLength);
  if (container.Tag() == ASN1Tag::kSequence) {
    ASN1 pair(ASN1Tag::kSequence), set(ASN1Tag::kSet);
    if (Valid({&type, &value, &pair, &set}) && pair.Add(type) && pair.Add(value) && set.Add(pair))
      container.Add(set);
  } else {
    ASN1 values(ASN1Tag::kSet), attribute(ASN1Tag::kSequence);
    if (Valid({&type, &value, &values, &attribute}) && values.Add(value) && attribute.Add(type) &&
        attribute.Add(values))
      container.Add(attribute);
  }
  return true;
}

// On failure the key becomes an empty SEQUENCE again, so no earlier key remains and Store leaves
// the key out.
bool X509CertificateRequest::SetPublicKey(PublicKeyData type, const ByteArray& key) {
  QIR_CONTRACT(type == RsaEncryption, "Invalid Algorithm specified");
  if (!AlgorithmAndBits(m_publicKeyInfo, OidsAlgorithm[0], key)) {
    m_publicKeyInfo = ASN1(ASN1Tag::kSequence);
    return false;
  }
  return true;
}

bool X509CertificateRequest::SetHash(HashAlgorithm algorithm, const ByteArray& signature) {
  QIR_CONTRACT(algorithm == Sha1WithRSAEncryption, "Invalid Hash Algorithm specified");
  if (!AlgorithmAndBits(m_signature, OidsAlgorithm[1], signature)) {
    m_signature = ASN1(ASN1Tag::kSequence);
    return false;
  }
  return true;
}

// Fails if one of the four members is invalid. With withSignature false, out receives just the
// request information, which is the part that gets signed.
bool X509CertificateRequest::Store(ASN1& out, bool withSignature) {
  const unsigned char zero = 0;
  if (!m_subject.IsValid() || !m_publicKeyInfo.IsValid() || !m_attributes.IsValid() || !m_signature.IsValid())
    return false;
  ASN1 info(ASN1Tag::kSequence);
  const ASN1 version(ASN1Tag::kInteger, &zero, 1);
  if (!Valid({&info, &version}) || !info.Add(version) || !info.Add(m_subject)) return false;
  if (m_publicKeyInfo.Count() > 0 && !info.Add(m_publicKeyInfo)) return false;
  if (m_attributes.Count() > 0 && !info.Add(m_attributes)) return false;
  if (!withSignature) return out.Copy(info);
  ASN1 request(ASN1Tag::kSequence);
  if (!request.IsValid() || !request.Add(info)) return false;
  // The two children of m_signature, algorithm and bit string, are added singly because they stand
  // beside info in the request, not inside a SEQUENCE of their own.
  for (int32_t i = 0; i < m_signature.Count(); ++i)
    if (!request.Add(m_signature[i])) return false;
  return out.Copy(request);
}

// Both getters build info through Store, so the signed bytes and those in the finished request
// agree as long as no setter for the subject, attributes or key runs in between.
ByteArray X509CertificateRequest::GetBytesForSignature() {
  ASN1 out;
  if (!Store(out, false)) return ByteArray();
  return Encoded(out);
}

ByteArray X509CertificateRequest::GetBytes() {
  ASN1 out;
  if (!Store(out, true)) return ByteArray();
  return Encoded(out);
}
