// Distinguished names: display text of a Name and its comparison with
// caller-supplied name/value pairs.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "crypto/asn1/asn1_tags.h"
#include "crypto/x509/x509_certificate.h"
#include "crypto/x509/x509_oids.h"
#include "platform/contract_check.h"
#include "platform/text/tstringutils.h"

namespace {

// Room for piece and terminator after what buffer already holds.
bool Fits(const wchar_t* buffer, size_t capacity, size_t piece) {
  // The sum counts characters, terminator included: with "CN=" in the buffer and a piece of 5, a
  // capacity of 9 fits (3 + 5 + 1) and 8 does not. The buffer must already be terminated, since
  // its length is measured here.
  return std::wcslen(buffer) + piece + 1 <= capacity;
}

// Looks for a leading or trailing space or one of the listed separator characters anywhere. Empty
// text returns early, because text[n - 1] would otherwise read before its start.
bool NeedsQuotes(const wchar_t* text) {
  const size_t n = std::wcslen(text);
  if (n == 0) return false;
  if (text[0] == L' ' || text[n - 1] == L' ') return true;
  return std::wcspbrk(text, L",+\"\\<>;") != nullptr;
}

// True when the value's octets hold a NUL character, which the wide text
// would end at.
bool HasEmbeddedNul(const ASN1& value) {
  const ByteArray& v = value.Value();
  const unsigned char* p = v.GetData();
  const long n = v.Length();
  if (n == 0 || !p) return false;
  // A single zero octet is ordinary in two-octet text ('A' is 00 41), so only a whole zero pair
  // counts. Stepping by two keeps the pairs aligned: 01 00 00 41 has two adjacent zeros but no NUL
  // character.
  if (value.Tag() == ASN1Tag::kBmpString) {
    for (long i = 0; i + 1 < n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return true;
    return false;
  }
  return std::memchr(p, 0, size_t(n)) != nullptr;
}

}  // namespace

// Each row holds the octets of an attribute type, their number and the display name. The names
// also serve as keys in TextualCompare, so changing one changes which caller pairs match as well
// as the displayed text. The array bound must be kept in step with the rows.
const X501::Mapping X501::s_oidDisplayNameMapping[21] = {
    {X509Oid::kCommonName, sizeof X509Oid::kCommonName, L"CN"},
    {X509Oid::kLocalityName, sizeof X509Oid::kLocalityName, L"L"},
    {X509Oid::kOrganizationName, sizeof X509Oid::kOrganizationName, L"O"},
    {X509Oid::kOrganizationalUnitName, sizeof X509Oid::kOrganizationalUnitName, L"OU"},
    {X509Oid::kEmailAddress, sizeof X509Oid::kEmailAddress, L"E"},
    {X509Oid::kCountryName, sizeof X509Oid::kCountryName, L"C"},
    {X509Oid::kStateOrProvinceName, sizeof X509Oid::kStateOrProvinceName, L"S"},
    {X509Oid::kStreetAddress, sizeof X509Oid::kStreetAddress, L"STREET"},
    {X509Oid::kTitle, sizeof X509Oid::kTitle, L"T"},
    {X509Oid::kGivenName, sizeof X509Oid::kGivenName, L"G"},
    {X509Oid::kInitials, sizeof X509Oid::kInitials, L"I"},
    {X509Oid::kSurname, sizeof X509Oid::kSurname, L"SN"},
    {X509Oid::kSerialNumber, sizeof X509Oid::kSerialNumber, L"SERIALNUMBER"},
    {X509Oid::kDomainComponent, sizeof X509Oid::kDomainComponent, L"DC"},
    {X509Oid::kDescription, sizeof X509Oid::kDescription, L"Description"},
    {X509Oid::kPostalCode, sizeof X509Oid::kPostalCode, L"PostalCode"},
    {X509Oid::kPostOfficeBox, sizeof X509Oid::kPostOfficeBox, L"POBox"},
    {X509Oid::kTelephoneNumber, sizeof X509Oid::kTelephoneNumber, L"Phone"},
    {X509Oid::kX121Address, sizeof X509Oid::kX121Address, L"X21Address"},
    {X509Oid::kDnQualifier, sizeof X509Oid::kDnQualifier, L"dnQualifier"},
    {X509Oid::kUserId, sizeof X509Oid::kUserId, L"UID"},
};

// Appends all of text or nothing: the room is tested before the buffer is touched. Zero means
// success, so callers treat a nonzero result as failure.
int X501::WStrCat(wchar_t* buffer, size_t capacity, const wchar_t* text) {
  const size_t n = std::wcslen(text);
  if (!Fits(buffer, capacity, n)) return 34;
  std::wcscat(buffer, text);
  return 0;
}

// Compares the encoded octets with each row, length first so that memcmp never reads past the
// shorter one. Returns null for a type outside the table; AppendEntry and TextualCompare each
// choose their own substitute. The result points to static text and must not be freed.
const wchar_t* X501::OidToString(const ASN1& oid) {
  const ByteArray& v = oid.Value();
  for (const auto& row : s_oidDisplayNameMapping)
    if (static_cast<size_t>(v.Length()) == row.length && std::memcmp(v.GetData(), row.oid, row.length) == 0)
      return row.name;
  return nullptr;
}

// Appends the decoded value to what buffer already holds, so the caller must terminate the buffer
// first. False means that the value could not be decoded, memory ran out or the room was too
// small.
bool X501::ConvertStringValueToWideString(const ASN1& value, wchar_t* buffer, size_t capacity, bool quote) {
  const ByteArray& v = value.Value();
  const size_t n = static_cast<size_t>(v.Length());
  if (value.Tag() == ASN1Tag::kBmpString) {
    if (n == 0) return true;
    // Every character takes two octets here, so an odd length cannot be decoded.
    if (n % 2) return false;
    size_t at = std::wcslen(buffer);
    if (at + n / 2 + 1 > capacity) return false;
    const unsigned char* p = v.GetData();
    // The high octet comes first: 00 41 becomes 0x0041. The room for n / 2 characters and the
    // terminator was checked above, so the loop needs no test of its own.
    for (size_t i = 0; i < n; i += 2) buffer[at++] = static_cast<wchar_t>((p[i] << 8) | p[i + 1]);
    buffer[at] = 0;
    return true;
  }
  // An empty value in the other string types is written as two quote characters, which also keeps
  // malloc and memcpy below from working on zero octets.
  if (n == 0) return WStrCat(buffer, capacity, L"\"\"") == 0;
  // The octets carry no terminator, so they are copied and given one before conversion. The wide
  // buffer has n + 1 places because n octets yield at most n wide characters.
  scoped_malloc_ptr<char> text(static_cast<char*>(std::malloc(n + 1)));
  scoped_malloc_ptr<wchar_t> wide(static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t))));
  if (!text || !wide) return false;
  std::memcpy(text.get(), v.GetData(), n);
  text.get()[n] = 0;
  wide.get()[0] = 0;
  // The two converters report failure differently: the first by a negative result, the second by
  // zero.
  if (value.Tag() == ASN1Tag::kTeletexString) {
    if (MakeUnicodeStringFromAnsi(text.get(), wide.get(), n + 1) < 0) return false;
  } else {
    if (MakeUnicodeStringFromUTF8(text.get(), wide.get(), n + 1) == 0) return false;
  }
  if (quote && NeedsQuotes(wide.get())) {
    // Room for the text and both quotes is checked at once, so the three appends below cannot fail
    // halfway and their results can be ignored. A text of 5 characters needs 5 + 2 + 1 = 8 free
    // places.
    if (!Fits(buffer, capacity, std::wcslen(wide.get()) + 2)) return false;
    WStrCat(buffer, capacity, L"\"");
    WStrCat(buffer, capacity, wide.get());
    WStrCat(buffer, capacity, L"\"");
    return true;
  }
  return WStrCat(buffer, capacity, wide.get()) == 0;
}

// Appends each attribute of one RDN as name=value, separated by ", ". A failure leaves the part
// already written in the buffer.
bool X501::AppendEntry(wchar_t* buffer, size_t capacity, const ASN1& rdn, bool quote) {
  bool first = true;
  for (int32_t i = 0; i < rdn.Count(); ++i) {
    const ASN1& attribute = rdn[i];
    // An attribute needs both a type and a value; one without is passed over and gets no
    // separator, because first is left as it was.
    if (attribute.Count() < 2) continue;
    if (!first && WStrCat(buffer, capacity, L", ")) return false;
    first = false;
    const wchar_t* name = OidToString(attribute[0]);
    if (WStrCat(buffer, capacity, name ? name : L"OID.Unknown") || WStrCat(buffer, capacity, L"="))
      return false;
    if (!ConvertStringValueToWideString(attribute[1], buffer, capacity, quote)) return false;
  }
  return true;
}

// Rebuilds the text from the start on every call, which lets ASN1ToString simply retry with a
// larger buffer.
bool X501::ToString(const ASN1& name, wchar_t* buffer, size_t capacity, bool reverse) {
  QIR_CONTRACT(buffer != nullptr && capacity > 0);
  buffer[0] = 0;
  const int32_t count = name.Count();
  for (int32_t k = 0; k < count; ++k) {
    // Only the order of the RDNs is reversed: with three of them, k = 0, 1, 2 reads 2, 1, 0.
    // Attributes inside one RDN keep their order.
    const int32_t i = reverse ? count - 1 - k : k;
    if (k > 0 && WStrCat(buffer, capacity, L", ")) return false;
    if (!AppendEntry(buffer, capacity, name[i], true)) return false;
  }
  return true;
}

// Tries buffers of 256, 512, 1024, 2048 and 4096 characters until the text fits. The caller owns
// text and releases it with free.
bool X501::ASN1ToString(const ASN1& name, wchar_t*& text, bool reverse) {
  for (size_t capacity = 256; capacity <= 4096; capacity *= 2) {
    // text must be null or come from malloc on entry, since it is freed before each attempt.
    std::free(text);
    text = static_cast<wchar_t*>(std::malloc(capacity * sizeof(wchar_t)));
    if (!text) return false;
    if (ToString(name, text, capacity, reverse)) return true;
  }
  return true;
}

// Checks the name against the caller's pairs, marking each pair that an attribute decides. An
// unmatched pair outweighs surplus attributes: for the name CN=a, O=b, the pair CN=a alone gives
// kExtraAttributes, while CN=a with O=c gives kMismatch.
int X501::TextualCompare(const ASN1& name, const X501NameValuePairs<1>* pairs) {
  if (!pairs || pairs->count == 0 || name.Count() == 0) return kBadArgument;
  scoped_malloc_ptr<int> marks(static_cast<int*>(std::calloc(pairs->count, sizeof(int))));
  const size_t kValueCapacity = 512;
  scoped_malloc_ptr<wchar_t> value(static_cast<wchar_t*>(std::malloc(kValueCapacity * sizeof(wchar_t))));
  if (!marks || !value) return kNoMemory;
  bool extra = false;
  for (int32_t r = 0; r < name.Count(); ++r) {
    const ASN1& rdn = name[r];
    if (rdn.Count() == 0 || rdn[0].Count() < 2) return kMalformed;
    const ASN1& attribute = rdn[0];
    // Declared outside the branch below because type may point into it and is still read in the
    // search over the pairs.
    scoped_malloc_ptr<wchar_t> dotted;
    const wchar_t* type = OidToString(attribute[0]);
    if (!type) {
      // A type without a display name is compared by its dotted form, so a caller can still name
      // it in a pair.
      if (!ASN1Convert::ToOid(attribute[0], dotted) || !dotted) return kMalformed;
      type = dotted.get();
    }
    // The buffer is reused for every RDN and the conversion appends, so the previous value has to
    // be cleared first.
    value.get()[0] = 0;
    // Quoting is off so that the caller's plain text can match. A value needing more than 511
    // characters does not fit and ends the comparison with kMalformed.
    if (!ConvertStringValueToWideString(attribute[1], value.get(), kValueCapacity, false)) return kMalformed;
    // A value cut short at an embedded NUL equals nothing: the whole value counts.
    const bool whole = !HasEmbeddedNul(attribute[1]);
    bool found = false;
    for (uint32_t p = 0; p < pairs->count; ++p) {
      const auto& pair = pairs->pairs[p];
      if (!pair.name || std::wcscmp(pair.name, type) != 0) continue;
      // Names and values are compared exactly, including case. A pair with a null value never
      // matches.
      marks.get()[p] = whole && pair.value && std::wcscmp(pair.value, value.get()) == 0 ? kMatch : kMismatch;
      found = true;
      break;
    }
    if (!found) extra = true;
  }
  for (uint32_t p = 0; p < pairs->count; ++p)
    if (marks.get()[p] != kMatch) return kMismatch;
  return extra ? kExtraAttributes : kMatch;
}

// Looks up one name among the pairs. index receives the position of the first pair with that name,
// even when its value differs, and -1 when no pair has it.
int X501::TextualCompareNameValue(const X501NameValuePairs<1>* pairs, const wchar_t* name,
                                  const wchar_t* value, int32_t* index) {
  QIR_CONTRACT(pairs != nullptr && name != nullptr && value != nullptr && index != nullptr);
  for (uint32_t p = 0; p < pairs->count; ++p) {
    const auto& pair = pairs->pairs[p];
    if (!pair.name || std::wcscmp(pair.name, name) != 0) continue;
    *index = static_cast<int32_t>(p);
    return pair.value && std::wcscmp(pair.value, value) == 0 ? kMatch : kMismatch;
  }
  *index = -1;
  return 0;
}
