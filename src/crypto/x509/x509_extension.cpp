// X.509 extensions: generic records, the collection, and the typed views of
// key identifiers, basic constraints and CRL distribution points.
#include "crypto/x509/x509_extension.h"

#include <cstdlib>
#include <cstring>

#include "crypto/asn1/asn1_tags.h"
#include "platform/contract_check.h"

// ---------------------------------------------------------------------------
// Generic record

X509Extension::X509Extension() : m_critical(false) {}

// The parse result is not reported here; FromASN1 is the route that turns a failed parse into a
// null pointer.
X509Extension::X509Extension(const ASN1& element) : m_critical(false) { InitFromASN1(element); }

X509Extension::X509Extension(const X509Extension& other) : m_critical(false) { CopyFrom(other); }

X509Extension& X509Extension::operator=(const X509Extension& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

X509Extension::~X509Extension() {}

CountedPtr<X509Extension> X509Extension::FromASN1(const ASN1& element) {
  CountedPtr<X509Extension> ext = MakeCounted<X509Extension>();
  if (!ext || !ext->InitFromASN1(element)) return CountedPtr<X509Extension>();
  return ext;
}

bool X509Extension::InitFromASN1(const ASN1& element) {
  if (element.Tag() != ASN1Tag::kSequence || element.Count() < 2 || element[0].Tag() != ASN1Tag::kOid)
    return false;
  if (!ASN1Convert::ToOid(element[0], m_oid)) return false;
  const ASN1& second = element[1];
  // The critical flag is optional. With two members, element[1] is already the value, its tag is
  // not BOOLEAN and the extension counts as not critical. DER encodes true as 0xFF, and no other
  // byte is taken for it.
  m_critical = second.Tag() == ASN1Tag::kBoolean && !second.Value().IsEmpty() &&
               second.Value().GetAt(0) == 0xFF;
  // The value is the last member whether or not the critical flag stands before it.
  if (!m_value.Copy(element[element.Count() - 1])) return false;
  // The octet string wraps further DER. Its parsed form is attached as the single child, which
  // CopyFrom later insists on; the Count() test keeps a second child from being added when one is
  // there already.
  if (m_value.Tag() == ASN1Tag::kOctetString && !m_value.Value().IsEmpty() && m_value.Count() == 0) {
    CountedPtr<ASN1> inner = ASN1::From(m_value.Value(), true);
    if (!inner) return false;
    if (!m_value.Add(*inner)) return false;
  }
  return Decode();
}

// Both shape checks come before the first write, so a source refused by them leaves this object
// unchanged. An extension whose octet string is empty has no child and is refused here.
bool X509Extension::CopyFrom(const X509Extension& other) {
  if (!other.m_value.IsValid()) other.Encode();
  if (other.m_value.Tag() != ASN1Tag::kOctetString || other.m_value.Count() != 1) return false;
  if (!m_oid.CopyFrom(other.m_oid)) return false;
  m_critical = other.m_critical;
  if (!m_value.Copy(other.m_value)) return false;
  return Decode();
}

const ASN1& X509Extension::Value() const {
  if (!m_value.IsValid()) Encode();
  return m_value;
}

// Parses the octets anew on each call and returns a tree separate from the child held in m_value.
// Null covers a wrong tag, empty content and content that does not parse, so the Decode methods
// need just one test.
CountedPtr<ASN1> X509Extension::ParseContent() const {
  if (m_value.Tag() != ASN1Tag::kOctetString || m_value.Value().IsEmpty()) return CountedPtr<ASN1>();
  return ASN1::From(m_value.Value(), true);
}

// ---------------------------------------------------------------------------
// Collection

X509ExtensionCollection::X509ExtensionCollection(const ASN1& element) { InitFromASN1(element); }

X509ExtensionCollection::X509ExtensionCollection(const X509ExtensionCollection& other) { CopyFrom(other); }

X509ExtensionCollection& X509ExtensionCollection::operator=(const X509ExtensionCollection& other) {
  // Without this test, self-assignment would lose everything, because CopyFrom empties the target
  // before it reads the source.
  if (this != &other) CopyFrom(other);
  return *this;
}

// Copies the counted pointers, not the extensions, so both collections then refer to the same
// X509Extension objects.
void X509ExtensionCollection::CopyFrom(const X509ExtensionCollection& other) {
  m_extensions.SetSize(0);
  for (int64_t i = 0; i < other.m_extensions.GetSize(); ++i)
    if (!m_extensions.Add(other.m_extensions.GetData()[i])) return;
}

CountedPtr<X509ExtensionCollection> X509ExtensionCollection::FromASN1(const ASN1& element) {
  CountedPtr<X509ExtensionCollection> c = MakeCounted<X509ExtensionCollection>();
  if (!c || !c->InitFromASN1(element)) return CountedPtr<X509ExtensionCollection>();
  return c;
}

// One extension that cannot be read fails the whole collection, and FromASN1 then returns null
// instead of a shortened list.
bool X509ExtensionCollection::InitFromASN1(const ASN1& element) {
  if (element.Tag() != ASN1Tag::kSequence) return false;
  for (int32_t i = 0; i < element.Count(); ++i) {
    CountedPtr<X509Extension> ext = X509Extension::FromASN1(element[i]);
    if (!ext || !m_extensions.Add(ext)) return false;
  }
  return true;
}

// Gives the first match when an OID occurs twice, and -1 for a null or absent one.
int32_t X509ExtensionCollection::IndexOf(const char* oid) const {
  if (!oid) return -1;
  for (int64_t i = 0; i < m_extensions.GetSize(); ++i) {
    const Oid& o = m_extensions.GetData()[i]->GetOid();
    if (o.GetData() && std::strcmp(o.GetData(), oid) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

CountedPtr<X509Extension> X509ExtensionCollection::operator[](const char* oid) const {
  const int32_t i = IndexOf(oid);
  if (i < 0) return CountedPtr<X509Extension>();
  return m_extensions.GetData()[i];
}

// The OID must be present, so callers test for it first, as the chain builder does with Contains.
// Where absence is a normal case, operator[] returns null instead.
CountedPtr<X509Extension> X509ExtensionCollection::Get(const char* oid) const {
  const int32_t i = IndexOf(oid);
  QIR_CONTRACT(i >= 0, "the extension is present");
  return m_extensions.GetData()[i];
}

// ---------------------------------------------------------------------------
// Key identifiers

SubjectKeyIdentifierExtension::SubjectKeyIdentifierExtension() : m_decoded(0) { m_oid.Set(kOid); }

// With another OID nothing is copied and m_decoded stays 0, so the getter reports that there is no
// identifier.
SubjectKeyIdentifierExtension::SubjectKeyIdentifierExtension(const X509Extension& extension) : m_decoded(0) {
  if (extension.GetOid().Equal(kOid)) CopyFrom(extension);
}

SubjectKeyIdentifierExtension::~SubjectKeyIdentifierExtension() {}

// The identifier is an octet string inside the extension's own octet string. For a 20-byte
// identifier the bytes are 04 16 04 14 and then the identifier: the outer length 22 covers the
// inner two-byte header plus 20.
bool SubjectKeyIdentifierExtension::Decode() {
  CountedPtr<ASN1> node = ParseContent();
  if (!node || node->Tag() != ASN1Tag::kOctetString) return false;
  m_keyIdentifier = node->Value();
  m_decoded = 1;
  return true;
}

// On false, out is left untouched, so callers must look at the result before using it.
bool SubjectKeyIdentifierExtension::GetSubjectKeyIdentifier(ByteArray& out) const {
  if (m_decoded) out = m_keyIdentifier;
  return m_decoded != 0;
}

AuthorityKeyIdentifierExtension::AuthorityKeyIdentifierExtension() : m_decoded(0) { m_oid.Set(kOid); }

AuthorityKeyIdentifierExtension::AuthorityKeyIdentifierExtension(const X509Extension& extension)
    : m_decoded(0) {
  if (extension.GetOid().Equal(kOid)) CopyFrom(extension);
}

AuthorityKeyIdentifierExtension::~AuthorityKeyIdentifierExtension() {}

bool AuthorityKeyIdentifierExtension::Decode() {
  CountedPtr<ASN1> node = ParseContent();
  if (!node || node->Tag() != ASN1Tag::kSequence || node->Count() < 1 || node->Count() > 3) return false;
  for (int32_t i = 0; i < node->Count(); ++i) {
    // The sequence may also carry an issuer name and a serial number under other tags; these are
    // skipped. A sequence without the key identifier therefore makes Decode return false.
    if ((*node)[i].Tag() != ASN1Tag::Context(0)) continue;
    m_keyIdentifier = (*node)[i].Value();
    m_decoded = 1;
  }
  return m_decoded != 0;
}

bool AuthorityKeyIdentifierExtension::GetKeyIdentifier(ByteArray& out) const {
  if (m_decoded) out = m_keyIdentifier;
  return m_decoded != 0;
}

// ---------------------------------------------------------------------------
// Basic constraints

BasicConstraintsExtension::BasicConstraintsExtension() : m_cA(false), m_pathLenConstraint(-1) {
  m_oid.Set(kOid);
}

// The OID is not compared here, unlike in the key identifier views, so the caller must pass the
// basic constraints extension. The copy's result is not kept either; calling Decode afterwards
// tells whether the content was readable.
BasicConstraintsExtension::BasicConstraintsExtension(const X509Extension& extension)
    : m_cA(false), m_pathLenConstraint(-1) {
  CopyFrom(extension);
}

BasicConstraintsExtension::~BasicConstraintsExtension() {}

CountedPtr<BasicConstraintsExtension> BasicConstraintsExtension::FromASN1(const ASN1& element) {
  CountedPtr<BasicConstraintsExtension> ext = MakeCounted<BasicConstraintsExtension>();
  if (!ext || !ext->InitFromASN1(element) || !ext->Decode()) return CountedPtr<BasicConstraintsExtension>();
  return ext;
}

bool BasicConstraintsExtension::Decode() {
  // Both fields go back to their defaults first, so a repeated call that fails early cannot leave
  // values from the previous one.
  m_cA = false;
  m_pathLenConstraint = -1;
  CountedPtr<ASN1> node = ParseContent();
  if (!node || node->Tag() != ASN1Tag::kSequence || node->Count() < 1) return false;
  const ASN1& first = (*node)[0];
  if (first.Tag() != ASN1Tag::kBoolean || first.Value().IsEmpty()) return false;
  m_cA = first.Value().GetAt(0) == 0xFF;
  // A missing path length stays -1, which keeps it apart from a real limit of 0. The content 30 06
  // 01 01 FF 02 01 00 gives m_cA true and a limit of 0; 30 03 01 01 FF gives true and -1.
  if (node->Count() < 2) return true;
  const ASN1& second = (*node)[1];
  // m_cA is already set at this point, so it counts only together with a true result.
  if (second.Tag() != ASN1Tag::kInteger) return false;
  return ASN1Convert::ToInt32(second, m_pathLenConstraint);
}

// ---------------------------------------------------------------------------
// General names and CRL distribution points

GeneralName::~GeneralName() { std::free(m_value); }

// Accepts the three name forms that hold plain IA5 text: e-mail address (1), DNS name (2) and URI
// (6). Any other form returns false, which also fails the GeneralNames list around it.
bool GeneralName::Parse(const ASN1& element) {
  switch (element.Tag()) {
    case ASN1Tag::Context(1): m_type = 1; break;
    case ASN1Tag::Context(2): m_type = 2; break;
    case ASN1Tag::Context(6): m_type = 6; break;
    default: return false;
  }
  return AssignIA5String(element.Value());
}

bool GeneralName::AssignIA5String(const ByteArray& value) {
  if (value.IsEmpty() || !value.HasData()) return false;
  const size_t n = static_cast<size_t>(value.Length());
  char* text = static_cast<char*>(std::malloc(n + 1));
  if (!text) return false;
  const unsigned char* src = value.GetData();
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) text[i] = static_cast<char>(src[i]);
  text[i] = 0;
  // The old text is released only once the new one is complete, so a failed allocation keeps the
  // previous value.
  std::free(m_value);
  m_value = text;
  return true;
}

GeneralNames::~GeneralNames() {
  for (int64_t i = 0; i < m_names.GetSize(); ++i) delete m_names.GetData()[i];
}

bool GeneralNames::Parse(const ASN1& element) {
  if (element.Value().IsEmpty()) return false;
  for (int32_t i = 0; i < element.Count(); ++i) {
    GeneralName* name = new (std::nothrow) GeneralName();
    if (!name) return false;
    // The list owns a name only after Add succeeds, so a name refused before that is deleted here.
    // Names added earlier stay and are freed by the destructor.
    if (!name->Parse(element[i]) || !m_names.Add(name)) {
      delete name;
      return false;
    }
  }
  return true;
}

bool DistributionPoint::Parse(const ASN1& element) {
  // Stays false until a full name has been parsed, so a point without one is refused.
  bool result = false;
  for (int32_t i = 0; i < element.Count(); ++i) {
    const ASN1& child = element[i];
    if (child.Tag() == ASN1Tag::ContextConstructed(0)) {
      for (int32_t k = 0; k < child.Count(); ++k) {
        // Two nested levels share tag 0: the outer one is the distribution point field, the inner
        // one its full-name choice.
        if (child[k].Tag() != ASN1Tag::ContextConstructed(0)) return false;
        result = m_fullName.Parse(child[k]);
      }
    } else if (child.Tag() == ASN1Tag::ContextConstructed(1) ||
               child.Tag() == ASN1Tag::ContextConstructed(2)) {
      return false;
    }
  }
  return result;
}

CRLDistributionPointsExtension::CRLDistributionPointsExtension() { m_oid.Set(kOid); }

CRLDistributionPointsExtension::CRLDistributionPointsExtension(const X509Extension& extension) {
  if (extension.GetOid().Equal(kOid)) CopyFrom(extension);
}

CRLDistributionPointsExtension::~CRLDistributionPointsExtension() { FreePoints(); }

void CRLDistributionPointsExtension::FreePoints() {
  for (int64_t i = 0; i < m_points.GetSize(); ++i) delete m_points.GetData()[i];
  // Emptying the array keeps the destructor or the next Decode from deleting the same points
  // again.
  m_points.SetSize(0);
}

bool CRLDistributionPointsExtension::Decode() {
  FreePoints();
  CountedPtr<ASN1> node = ParseContent();
  if (!node || node->Tag() != ASN1Tag::kSequence || node->Count() < 1 || node->Count() > 3) return false;
  for (int32_t i = 0; i < node->Count(); ++i) {
    // The slot is added as null before the point exists, so a failed Add has nothing to leak. If
    // the point then fails, its slot stays null, which delete in FreePoints accepts.
    if (!m_points.Add(nullptr)) return false;
    DistributionPoint* point = new (std::nothrow) DistributionPoint();
    if (!point) return false;
    if (!point->Parse((*node)[i])) {
      delete point;
      return false;
    }
    m_points.GetData()[m_points.GetSize() - 1] = point;
  }
  return true;
}
