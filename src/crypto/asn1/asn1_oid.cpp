// OBJECT IDENTIFIERs: the Oid text holder, OID values to text and back, digest kinds by OID.
#include "crypto/asn1/asn1_convert.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/asn1/asn1_tags.h"
#include "platform/contract_check.h"

// --- Oid -------------------------------------------------------------------

Oid::Oid(const Oid& other) : m_text(nullptr), m_capacity(0) { CopyFrom(other); }

// FreeData comes before CopyFrom because CopyFrom requires an empty object. Without the self
// check, assigning an object to itself would free its own source.
Oid& Oid::operator=(const Oid& other) {
  if (this == &other) return *this;
  FreeData();
  CopyFrom(other);
  return *this;
}

// Copies the full capacity, so both objects can later take text of the same size without
// allocating. An empty source succeeds and leaves no buffer here.
bool Oid::CopyFrom(const Oid& other) {
  QIR_CONTRACT(m_text == nullptr, "__null == m_data");
  if (other.IsEmpty() || !other.m_text) return true;
  char* p = static_cast<char*>(std::malloc(other.m_capacity));
  if (!p) return false;
  std::memcpy(p, other.m_text, other.m_capacity);
  m_text = p;
  m_capacity = other.m_capacity;
  return true;
}

bool Oid::Set(const char* text) {
  QIR_CONTRACT(text != nullptr, "__null != oid");
  const size_t n = std::strlen(text) + 1;
  // Reallocates only when the text and its terminator do not fit. After setting "1.2.840" (8
  // characters), a change to "1.2" keeps the same buffer.
  if (m_capacity < n) {
    FreeData();
    char* p = static_cast<char*>(std::malloc(n));
    if (!p) return false;
    m_text = p;
    m_capacity = n;
  }
  std::memcpy(m_text, text, n);
  return true;
}

bool Oid::Equal(const char* text) const {
  QIR_CONTRACT(text != nullptr, "__null != oid");
  return m_text != nullptr && std::strcmp(m_text, text) == 0;
}

// Makes room without preserving content: a buffer that is too small is freed and its replacement
// is uninitialised. The pointer test makes n = 0 allocate as well when there is no buffer yet.
bool Oid::SetLength(size_t n) {
  if (m_capacity >= n && m_text) return true;
  FreeData();
  char* p = static_cast<char*>(std::malloc(n ? n : 1));
  if (!p) return false;
  m_text = p;
  m_capacity = n;
  return true;
}

// For objects without a buffer only, so the call cannot discard existing text.
bool Oid::AllocData(size_t n) {
  QIR_CONTRACT(m_text == nullptr, "__null == m_data");
  return SetLength(n);
}

void Oid::FreeData() {
  std::free(m_text);
  m_text = nullptr;
  m_capacity = 0;
}

// --- OBJECT IDENTIFIER to text --------------------------------------------

namespace {

// Appends "." (unless first) and the decimal arc; false when the piece and
// the terminator do not fit in capacity (buffer null: only counts).
template <class C>
bool AppendArc(C* buffer, size_t capacity, size_t& used, uint32_t arc, bool dot) {
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, dot ? ".%u" : "%u", arc);
  if (buffer) {
    // Besides the piece, one place is needed for the terminator. The text is terminated after each
    // arc, so a later arc that does not fit leaves the shorter text intact.
    if (used + static_cast<size_t>(n) + 1 > capacity) return false;
    for (int i = 0; i < n; ++i) buffer[used + i] = static_cast<C>(digits[i]);
    buffer[used + n] = 0;
  }
  used += static_cast<size_t>(n);
  return true;
}

// A null buffer means measuring: length then receives the size without the terminator. With a
// buffer, length is the capacity on entry and is not updated.
template <class C>
bool OidText(const ASN1& node, C* buffer, size_t& length) {
  const ByteArray& v = node.Value();
  if (v.IsEmpty() || !v.HasData()) return false;
  const unsigned char* p = v.GetData();
  const long n = v.Length();
  const size_t capacity = length;
  size_t used = 0;
  const unsigned b = p[0];
  // Undoes x * 40 + y: 43 gives 1.3 and 96 gives 2.16. The first arc is at most 2, so octets from
  // 120 up all belong to 2, with y = b - 80.
  const uint32_t x = b < 120 ? b / 40 : 2;
  const uint32_t y = b < 120 ? b % 40 : b - 80;
  if (!AppendArc(buffer, capacity, used, x, false) || !AppendArc(buffer, capacity, used, y, true))
    return false;
  uint32_t acc = 0;
  for (long i = 1; i < n; ++i) {
    // Seven bits per octet, with the top bit set while more follow. 86 F7 0D runs through 6 and
    // 887 to 113549.
    acc = (acc << 7) | (p[i] & 0x7Fu);
    if (!(p[i] & 0x80)) {
      if (!AppendArc(buffer, capacity, used, acc, true)) return false;
      acc = 0;
    }
  }
  if (!buffer) length = used;
  return true;
}

}  // namespace

bool ASN1Convert::ToOid(const ASN1& node, char* buffer, size_t& length) {
  return OidText<char>(node, buffer, length);
}

bool ASN1Convert::ToOid(const ASN1& node, wchar_t* buffer, size_t& length) {
  return OidText<wchar_t>(node, buffer, length);
}

// Measures, allocates length + 1 characters, then fills. out takes over the buffer only at the
// end, so a failure leaves its old text in place.
bool ASN1Convert::ToOid(const ASN1& node, scoped_malloc_ptr<wchar_t>& out) {
  size_t length = 0;
  if (!OidText<wchar_t>(node, nullptr, length)) return false;
  wchar_t* p = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (!p) return false;
  size_t capacity = length + 1;
  if (!OidText<wchar_t>(node, p, capacity)) {
    std::free(p);
    return false;
  }
  out.reset(p);
  return true;
}

bool ASN1Convert::ToOid(const ASN1& node, Oid& out) {
  size_t length = 0;
  if (!OidText<char>(node, nullptr, length)) return false;
  // The measured length lacks the terminator, so one is added: "1.2.840" asks for 8. The second
  // pass then writes straight into the buffer owned by out.
  if (!out.SetLength(length + 1)) return false;
  size_t capacity = length + 1;
  return OidText<char>(node, out.GetData(), capacity);
}

// --- text to OBJECT IDENTIFIER --------------------------------------------

bool ASN1Convert::EncodeLongNumber(int64_t value, ByteArrayStorage& out) {
  QIR_CONTRACT(value >= INT32_MIN && value <= INT32_MAX, "value fits in 32 bits");
  int count = 1;
  // One octet for each started group of seven bits: 127 needs one, 128 two, 113549 three.
  for (int64_t v = value; v >= 128; v >>= 7) ++count;
  if (!out.SetSize(count)) return false;
  unsigned char* p = out.GetData();
  int64_t v = value;
  for (int i = count - 1; i >= 0; --i) {
    // The loop takes the low seven bits first and so fills from the end. Only the last octet lacks
    // the continuation bit.
    p[i] = static_cast<unsigned char>((v & 0x7F) | (i == count - 1 ? 0 : 0x80));
    v >>= 7;
  }
  return true;
}

bool ASN1Convert::EncodeOID(const char* text, ByteArray& out) {
  QIR_CONTRACT(text != nullptr, "__null != oid");
  const size_t n = std::strlen(text);
  scoped_malloc_ptr<char> copy(static_cast<char*>(std::malloc(n + 1)));
  if (!copy) return false;
  // The n + 1 brings the terminator along. A copy is needed because strtok_r writes into the text
  // it splits, and pieces keeps pointers into it.
  std::memcpy(copy.get(), text, n + 1);
  const char* pieces[128];
  int count = 0;
  char* cursor = nullptr;
  for (char* t = strtok_r(copy.get(), ".", &cursor); t; t = strtok_r(nullptr, ".", &cursor)) {
    QIR_CONTRACT(count < 128, "OID text within 125 content octets");
    pieces[count++] = t;
  }
  QIR_CONTRACT(count >= 2, "OID text with at least two arcs");
  uint8_t x = 0, y = 0;
  if (!Convert::ToByte(pieces[0], x) || !Convert::ToByte(pieces[1], y)) return false;
  unsigned char content[128];
  int used = 0;
  // The first two arcs share one octet, so "1.3" becomes 43 and the loop below starts at the third
  // arc.
  content[used++] = static_cast<unsigned char>(x * 40 + y);
  for (int i = 2; i < count; ++i) {
    int64_t arc = 0;
    if (!Convert::ToInt64(pieces[i], arc)) return false;
    if (arc < 128) {
      QIR_CONTRACT(used < 125, "OID content within 125 octets");
      content[used++] = static_cast<unsigned char>(arc);
      continue;
    }
    ByteArrayStorage octets;
    if (!EncodeLongNumber(arc, octets)) return false;
    // Checked before the copy, as an arc can add several octets at once. The bound of 125 leaves
    // room for tag and length in element.
    QIR_CONTRACT(used + octets.GetSize() <= 125, "OID content within 125 octets");
    std::memcpy(content + used, octets.GetData(), static_cast<size_t>(octets.GetSize()));
    used += static_cast<int>(octets.GetSize());
  }
  unsigned char element[127];
  element[0] = ASN1Tag::kOid;
  // Content is at most 125 octets, so the length fits the short form, where one octet holds it
  // directly.
  element[1] = static_cast<unsigned char>(used);
  std::memcpy(element + 2, content, static_cast<size_t>(used));
  return out.CopyData(used + 2, element);
}

// --- digest kinds --------------------------------------------------------------

bool OidToHashType(const Oid& oid, HashAlgorithm::HashAlgorithmType& type) {
  // Matching is by exact text, and signature OIDs are listed along with digest OIDs, so SHA1 has
  // several rows.
  static const struct {
    const char* oid;
    HashAlgorithm::HashAlgorithmType type;
  } kTable[] = {
      {"1.2.840.113549.1.1.2", HashAlgorithm::MD2},      {"1.2.840.113549.1.1.4", HashAlgorithm::MD5},
      {"1.2.840.113549.1.1.5", HashAlgorithm::SHA1},     {"1.3.14.3.2.29", HashAlgorithm::SHA1},
      {"1.2.840.10040.4.3", HashAlgorithm::SHA1},        {"1.3.14.3.2.26", HashAlgorithm::SHA1},
      {"2.16.840.1.101.3.4.2.1", HashAlgorithm::SHA256}, {"2.16.840.1.101.3.4.2.2", HashAlgorithm::SHA384},
      {"2.16.840.1.101.3.4.2.3", HashAlgorithm::SHA512},
  };
  // An empty Oid is turned away before the search. As with an unknown OID, type keeps the caller's
  // value.
  if (oid.IsEmpty() || !oid.GetData()) return false;
  for (const auto& row : kTable) {
    if (oid.Equal(row.oid)) {
      type = row.type;
      return true;
    }
  }
  return false;
}
