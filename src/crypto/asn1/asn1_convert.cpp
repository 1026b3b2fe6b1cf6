/*
 * Converts between decoded ASN.1 values and plain C++ ones: integers, dotted OID text, times as
 * seconds, and numbers written as text. The ToOid overloads share OidText; the ones that allocate
 * run it twice, first to measure and then to fill. EncodeOID goes the other way, splitting the
 * text and reading its arcs through Convert before packing them. Both time entry points hand a
 * pattern to CParseTime, where ParseFmt has to note the positions before ParseData reads digits
 * from them. Ordinary failures come back as false or an error code, while misuse such as null OID
 * text goes to QIR_CONTRACT.
 */
#include "crypto/asn1/asn1_convert.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/contract_check.h"

// --- Oid -------------------------------------------------------------------

Oid::Oid(const Oid& other) : m_text(nullptr), m_capacity(0) { CopyFrom(other); }

// The old buffer has to go first because CopyFrom requires an object without one. The self check
// keeps FreeData from destroying the very text that is about to be copied.
Oid& Oid::operator=(const Oid& other) {
  if (this == &other) return *this;
  FreeData();
  CopyFrom(other);
  return *this;
}

// A source without text counts as success and leaves this object without a buffer. The fields
// change only after malloc succeeds, so a failed copy also leaves it empty.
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
  // n counts the terminator, so "1.2" needs 4. A buffer that is large enough is reused and keeps
  // its larger m_capacity; otherwise the old text is freed before the new allocation, and is gone
  // if that fails.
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

// Compares the characters, not the arcs, so "1.2" and "1.02" differ. An object without a buffer
// matches nothing.
bool Oid::Equal(const char* text) const {
  QIR_CONTRACT(text != nullptr, "__null != oid");
  return m_text != nullptr && std::strcmp(m_text, text) == 0;
}

// Provides room for n characters, terminator included. Growing drops the old text and leaves the
// new buffer uninitialised, so the caller must fill it before the text is read.
bool Oid::SetLength(size_t n) {
  if (m_capacity >= n && m_text) return true;
  FreeData();
  // malloc(0) may return null, which would look like a failure, so one byte is requested while
  // m_capacity still records 0.
  char* p = static_cast<char*>(std::malloc(n ? n : 1));
  if (!p) return false;
  m_text = p;
  m_capacity = n;
  return true;
}

bool Oid::AllocData(size_t n) {
  QIR_CONTRACT(m_text == nullptr, "__null == m_data");
  return SetLength(n);
}

// Both fields are cleared together because callers test different ones: CopyFrom looks at the
// pointer, Set only at the capacity. A second call does nothing, since free accepts null.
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
  // The longest piece is a dot, ten digits of a 32-bit arc and the terminator, 12 characters in
  // all.
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, dot ? ".%u" : "%u", arc);
  if (buffer) {
    // The + 1 reserves room for the terminator, which is rewritten after each piece. With used at
    // 3 and ".840" to add, n is 4 and capacity must be at least 8.
    if (used + static_cast<size_t>(n) + 1 > capacity) return false;
    for (int i = 0; i < n; ++i) buffer[used + i] = static_cast<C>(digits[i]);
    buffer[used + n] = 0;
  }
  used += static_cast<size_t>(n);
  return true;
}

// length works both ways: with a buffer it is the capacity, terminator included, and is left
// alone; with a null buffer it receives the character count without the terminator. "1.2.840"
// therefore measures 7 and needs a capacity of 8.
template <class C>
bool OidText(const ASN1& node, C* buffer, size_t& length) {
  const ByteArray& v = node.Value();
  if (v.IsEmpty() || !v.HasData()) return false;
  const unsigned char* p = v.GetData();
  const long n = v.Length();
  const size_t capacity = length;
  size_t used = 0;
  // The first octet packs two arcs as x * 40 + y. 0x2A is 42, giving 1.2, and 0x60 is 96, giving
  // 2.16. From 120 on, a plain division would yield 3, so x is held at 2 and y takes the rest: 120
  // becomes 2.40.
  const unsigned b = p[0];
  const uint32_t x = b < 120 ? b / 40 : 2;
  const uint32_t y = b < 120 ? b % 40 : b - 80;
  if (!AppendArc(buffer, capacity, used, x, false) || !AppendArc(buffer, capacity, used, y, true)) return false;
  uint32_t acc = 0;
  for (long i = 1; i < n; ++i) {
    // Each octet adds seven bits, high group first, and a clear top bit ends the arc. For 86 48,
    // acc is 6 and then 6 * 128 + 72 = 840.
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

bool ASN1Convert::ToInt32(const ASN1& node, int32_t& value) {
  // 0x02 is the ASN.1 INTEGER tag; with another tag value stays untouched. Octets are taken high
  // first, so 01 02 becomes 258, and empty content becomes 0.
  if (node.Tag() != 0x02) return false;
  const ByteArray& v = node.Value();
  uint32_t acc = 0;
  if (!v.IsEmpty() && v.HasData()) {
    const unsigned char* p = v.GetData();
    for (long i = 0; i < v.Length(); ++i) acc = (acc << 8) | p[i];
  }
  value = static_cast<int32_t>(acc);
  return true;
}

bool ASN1Convert::ToOid(const ASN1& node, char* buffer, size_t& length) {
  return OidText<char>(node, buffer, length);
}

bool ASN1Convert::ToOid(const ASN1& node, wchar_t* buffer, size_t& length) {
  return OidText<wchar_t>(node, buffer, length);
}

// The new buffer stays a raw pointer until both passes have succeeded, so out keeps its previous
// text on failure and the failing second pass has to free the buffer itself.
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

// A value refused by the measuring pass leaves out as it was, but a failed SetLength leaves it
// empty. SetLength may keep a larger old buffer; the capacity passed on is what this text needs.
bool ASN1Convert::ToOid(const ASN1& node, Oid& out) {
  size_t length = 0;
  if (!OidText<char>(node, nullptr, length)) return false;
  if (!out.SetLength(length + 1)) return false;
  size_t capacity = length + 1;
  return OidText<char>(node, out.GetData(), capacity);
}

// --- text to OBJECT IDENTIFIER --------------------------------------------

bool ASN1Convert::EncodeLongNumber(int64_t value, ByteArrayStorage& out) {
  QIR_CONTRACT(value >= INT32_MIN && value <= INT32_MAX, "value fits in 32 bits");
  int count = 1;
  // Counts the seven-bit groups. Starting at 1 gives small values their single octet; 840 leaves 6
  // after one shift, so it takes two.
  for (int64_t v = value; v >= 128; v >>= 7) ++count;
  if (!out.SetSize(count)) return false;
  unsigned char* p = out.GetData();
  int64_t v = value;
  for (int i = count - 1; i >= 0; --i) {
    // Filled from the back, low group first. The last octet has its top bit clear and the others
    // have it set, which is how a reader finds the end: 840 becomes 86 48.
    p[i] = static_cast<unsigned char>((v & 0x7F) | (i == count - 1 ? 0 : 0x80));
    v >>= 7;
  }
  return true;
}

// Builds a complete element of tag, length and content. "1.2.840.113549" becomes 06 06 2A 86 48 86
// F7 0D.
bool ASN1Convert::EncodeOID(const char* text, ByteArray& out) {
  QIR_CONTRACT(text != nullptr, "__null != oid");
  const size_t n = std::strlen(text);
  // strtok_r overwrites the dots with terminators, so it works on a private copy. pieces points
  // into that copy, which has to live until the last arc is converted.
  scoped_malloc_ptr<char> copy(static_cast<char*>(std::malloc(n + 1)));
  if (!copy) return false;
  std::memcpy(copy.get(), text, n + 1);
  const char* pieces[128];
  int count = 0;
  char* cursor = nullptr;
  // strtok_r skips empty pieces, so repeated dots act as one.
  for (char* t = strtok_r(copy.get(), ".", &cursor); t; t = strtok_r(nullptr, ".", &cursor)) {
    QIR_CONTRACT(count < 128, "OID text within 125 content octets");
    pieces[count++] = t;
  }
  QIR_CONTRACT(count >= 2, "OID text with at least two arcs");
  uint8_t x = 0, y = 0;
  if (!Convert::ToByte(pieces[0], x) || !Convert::ToByte(pieces[1], y)) return false;
  unsigned char content[128];
  int used = 0;
  content[used++] = static_cast<unsigned char>(x * 40 + y);
  for (int i = 2; i < count; ++i) {
    int64_t arc = 0;
    if (!Convert::ToInt64(pieces[i], arc)) return false;
    // Arcs below 128 fit in one octet without a continuation bit and skip the temporary storage.
    if (arc < 128) {
      QIR_CONTRACT(used < 125, "OID content within 125 octets");
      content[used++] = static_cast<unsigned char>(arc);
      continue;
    }
    ByteArrayStorage octets;
    if (!EncodeLongNumber(arc, octets)) return false;
    QIR_CONTRACT(used + octets.GetSize() <= 125, "OID content within 125 octets");
    std::memcpy(content + used, octets.GetData(), static_cast<size_t>(octets.GetSize()));
    used += static_cast<int>(octets.GetSize());
  }
  // Two header octets plus at most 125 of content fill this array exactly. That limit also keeps
  // the length below 128, where DER writes it as a single octet.
  unsigned char element[127];
  element[0] = 0x06;
  element[1] = static_cast<unsigned char>(used);
  std::memcpy(element + 2, content, static_cast<size_t>(used));
  return out.CopyData(used + 2, element);
}

// --- numbers -----------------------------------------------------------------

namespace {

int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above the largest base, 36, so a character that is no digit, the terminator included,
  // ends the scanning loops.
  return 99;
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// bits: 32 or 64. The result is the two's-complement pattern in 64 bits.
int StrToX(const char* text, const char** end, int base, int flags, unsigned bits, uint64_t* value) {
  // Set before the arguments are checked, so end is defined on the kInvalid return too. value is
  // not written in that case.
  if (end) *end = text;
  if (!text || !value || !(base == 0 || (base >= 2 && base <= 36))) return Convert::kInvalid;
  const uint64_t maxMag = bits == 64 ? UINT64_MAX : 0xFFFFFFFFull;
  const uint64_t signBit = uint64_t(1) << (bits - 1);
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // The prefix counts only if a hex digit follows. In "0xg" just the 0 is a number, and end is
  // left at the x.
  const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitOf(p[2]) < 16;
  if (base == 0) base = hexPrefix ? 16 : (p[0] == '0' ? 8 : 10);
  if (base == 16 && hexPrefix) p += 2;
  uint64_t acc = 0;
  bool overflow = false, any = false;
  for (;; ++p) {
    const int d = DigitOf(*p);
    if (d >= base) break;
    any = true;
    if (overflow) continue;
    // The test comes before the multiplication, because a 64-bit acc would wrap unnoticed. For 32
    // bits in base 10, acc 429496729 can still take the digit 5 but not 6.
    if (acc > (maxMag - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
      // Without end nobody needs the position after the number. With it, the remaining digits are
      // passed over so that end lies behind them.
      if (!end) break;
      continue;
    }
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // No digits is reported as kOk with value 0. end goes back to the start of text, before any
  // skipped blanks or sign, which is how a caller can tell this from a real 0.
  if (!any) {
    if (end) *end = text;
    *value = 0;
    return Convert::kOk;
  }
  if (end) {
    while (DigitOf(*p) < base) ++p;
    *end = p;
  }
  const bool isUnsigned = flags == 1;
  if (overflow) {
    *value = isUnsigned ? maxMag : (negative ? signBit : signBit - 1);
    return Convert::kRange;
  }
  // The negative range reaches one further than the positive: in 32 bits -2147483648 is accepted,
  // while 2147483648 is clamped to 2147483647 and reported as kRange.
  if (!isUnsigned && ((negative && acc > signBit) || (!negative && acc >= signBit))) {
    *value = negative ? signBit : signBit - 1;
    return Convert::kRange;
  }
  *value = (negative ? (~acc + 1) : acc) & maxMag;
  return Convert::kOk;
}

}  // namespace

int Convert::strtoxl_ec(const char* text, const char** end, int base, int flags, uint32_t* value) {
  uint64_t v = 0;
  // A null value is passed on as null, so StrToX answers kInvalid and the store below is skipped.
  // On kRange the clamped number is stored.
  const int code = StrToX(text, end, base, flags, 32, value ? &v : nullptr);
  if (code != kInvalid) *value = static_cast<uint32_t>(v);
  return code;
}

int Convert::strtoxq_ec(const char* text, const char** end, int base, int flags, uint64_t* value) {
  return StrToX(text, end, base, flags, 64, value);
}

int Convert::_atoi_ec(const char* text, int32_t* value) {
  uint32_t v = 0;
  const int code = strtoxl_ec(text, nullptr, 10, 0, value ? &v : nullptr);
  if (code != kInvalid) *value = static_cast<int32_t>(v);
  return code;
}

int Convert::_atoi64_ec(const char* text, int64_t* value) {
  uint64_t v = 0;
  const int code = strtoxq_ec(text, nullptr, 10, 0, value ? &v : nullptr);
  if (code != kInvalid) *value = static_cast<int64_t>(v);
  return code;
}

// Unlike _atoi64_ec, a number out of range is refused and value keeps its old content instead of
// receiving the clamped one.
bool Convert::ToInt64(const char* text, int64_t& value) {
  QIR_CONTRACT(text != nullptr, "__null != str");
  uint64_t v = 0;
  if (strtoxq_ec(text, nullptr, 10, 0, &v) != kOk) return false;
  value = static_cast<int64_t>(v);
  return true;
}

bool Convert::ToByte(const char* text, uint8_t& value) {
  if (!text) return false;
  uint32_t v = 0;
  if (strtoxl_ec(text, nullptr, 10, 0, &v) != kOk) return false;
  // Read as signed so that "-1" arrives as -1 and is refused; 256 is refused at the other end.
  const int32_t s = static_cast<int32_t>(v);
  if (s < 0 || s > 255) return false;
  value = static_cast<uint8_t>(s);
  return true;
}

// --- digest kinds --------------------------------------------------------------

bool OidToHashType(const Oid& oid, HashAlgorithm::HashAlgorithmType& type) {
  // Several OIDs may lead to one digest. Signature OIDs such as 1.2.840.113549.1.1.5 (RSA with
  // SHA-1) stand beside plain digest OIDs such as 1.3.14.3.2.26 (SHA-1). type is written only on a
  // match.
  static const struct {
    const char* oid;
    HashAlgorithm::HashAlgorithmType type;
  } kTable[] = {
      {"1.2.840.113549.1.1.2", HashAlgorithm::MD2},    {"1.2.840.113549.1.1.4", HashAlgorithm::MD5},
      {"1.2.840.113549.1.1.5", HashAlgorithm::SHA1},   {"1.3.14.3.2.29", HashAlgorithm::SHA1},
      {"1.2.840.10040.4.3", HashAlgorithm::SHA1},      {"1.3.14.3.2.26", HashAlgorithm::SHA1},
      {"2.16.840.1.101.3.4.2.1", HashAlgorithm::SHA256}, {"2.16.840.1.101.3.4.2.2", HashAlgorithm::SHA384},
      {"2.16.840.1.101.3.4.2.3", HashAlgorithm::SHA512},
  };
  if (oid.IsEmpty() || !oid.GetData()) return false;
  for (const auto& row : kTable) {
    if (oid.Equal(row.oid)) {
      type = row.type;
      return true;
    }
  }
  return false;
}

// --- times -------------------------------------------------------------------

template <class C, class Trait>
const int CParseTime<C, Trait>::m_commonDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
template <class C, class Trait>
const int CParseTime<C, Trait>::m_leapDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

template <class C, class Trait>
CParseTime<C, Trait>::CParseTime()
    : m_pattern(nullptr), m_patternLength(0), m_data(nullptr), m_dataLength(0), m_tm(), m_fraction(0),
      m_zone(), m_result(-1) {
  // Rows follow the order of the part indexes. The limits are set once here, and Parse resets the
  // other fields of a part but not these.
  static const int32_t ranges[kParts][2] = {{1970, 9999}, {1, 12}, {1, 31}, {0, 23},
                                            {0, 59},     {0, 59}, {0, 999}, {0, 0}};
  for (int i = 0; i < kParts; ++i) m_parts[i] = _Part{false, -2, -2, ranges[i][0], ranges[i][1]};
}

// Can be called repeatedly, as the state of the previous run is cleared first. Only the pointers
// to data and pattern are kept, so both must stay valid during the call. m_result remains -1 if
// parsing fails after the argument check.
template <class C, class Trait>
bool CParseTime<C, Trait>::Parse(const C* data, int32_t dataLength, const C* pattern, int32_t patternLength) {
  if (!data || !pattern || dataLength < 0 || patternLength < 0) return false;
  for (int i = 0; i < kParts; ++i) {
    m_parts[i].present = false;
    m_parts[i].position = -2;
    m_parts[i].length = -2;
  }
  m_result = -1;
  m_zone = _TimeZoneOffset{0, 0, 0};
  m_tm = _qir_tm_t_();
  m_fraction = 0;
  m_data = data;
  m_dataLength = dataLength;
  m_pattern = pattern;
  m_patternLength = patternLength;
  if (!ParseFmt() || !ParseData()) return false;

  const int year = m_tm.tm_year + 1900;
  if (year > 3000) return false;
  // Gregorian rule: 2000 and 2024 are leap years, 2100 is not. The part limits allow day 31 in
  // each month, so the exact month length is checked here.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (m_tm.tm_mon < 0 || m_tm.tm_mon > 11) return false;
  if (m_tm.tm_mday > (leap ? m_leapDays : m_commonDays)[m_tm.tm_mon]) return false;

  int64_t t = 0;
  qir_timegm(&m_tm, &t);
  // sign is already the direction towards UTC: 12:00 with +0200 has sign -1 and loses 7200
  // seconds, giving 10:00. It stays 0 for a plain Z.
  if (m_zone.sign != 0) t += static_cast<int64_t>(m_zone.sign) * (m_zone.hours * 3600 + m_zone.minutes * 60);
  m_result = t;
  return true;
}

template <class C, class Trait>
bool CParseTime<C, Trait>::ParseFmt() {
  // The two tables are matched by index. Case matters: M is the month and m the minute.
  static const char kLetters[] = "yMdHmsZ";
  static const int kPartOf[] = {kYear, kMonth, kDay, kHour, kMinute, kSecond, kZone};
  int32_t i = 0;
  while (i < m_patternLength) {
    const C c = m_pattern[i];
    int letter = -1;
    for (int k = 0; k < 7; ++k)
      if (c == static_cast<C>(kLetters[k])) letter = k;
    if (letter < 0) return false;
    _Part& part = m_parts[kPartOf[letter]];
    // A letter may form only one run, so a pattern such as "yyMMyy" is refused.
    if (part.present) return false;
    int32_t run = 1;
    while (i + run < m_patternLength && m_pattern[i + run] == c) ++run;
    part.present = true;
    part.position = i;
    // The run that ends the pattern gets length -1 for open-ended. The zone can be last because
    // ParseTimeZone uses only its position; the numeric readers refuse a negative length.
    part.length = i + run == m_patternLength ? -1 : run;
    i += run;
    if (c == static_cast<C>('s')) {
      // Seconds may be followed by a fraction the pattern does not show. Its position is where the
      // seconds end, which in "yyyyMMddHHmmssZ" is 14, the same as the zone.
      _Part& fraction = m_parts[kFraction];
      fraction.present = true;
      fraction.position = i;
      fraction.length = 0;
      // A zone may follow right here; any other character is passed over.
      if (i < m_patternLength && m_pattern[i] != static_cast<C>('Z')) ++i;
    }
  }
  return true;
}

template <class C, class Trait>
bool CParseTime<C, Trait>::Digits(int32_t position, int32_t count, int& value) const {
  // Written as a subtraction so that position + count cannot overflow. On failure value is left
  // unchanged.
  if (count < 0 || position < 0 || position > m_dataLength || count > m_dataLength - position) return false;
  int v = 0;
  for (int32_t i = 0; i < count; ++i) {
    const C c = m_data[position + i];
    if (!Trait::IsDigit(c)) return false;
    v = v * 10 + Trait::DigitValue(c);
  }
  value = v;
  return true;
}

template <class C, class Trait>
bool CParseTime<C, Trait>::ParseYearPart(int& year) {
  const _Part& part = m_parts[kYear];
  int v = 0;
  if (part.length <= 0 || part.length > 9 || !Digits(part.position, part.length, v)) return false;
  // Two-digit years are placed in a century: 24 becomes 2024 and 99 becomes 1999. Results from
  // 1951 to 1969 then fall below the minimum of 1970 and are refused.
  if (part.length == 2) v += v < 51 ? 2000 : 1900;
  if (v < part.minimum || v > part.maximum) return false;
  year = v;
  return true;
}

template <class C, class Trait>
bool CParseTime<C, Trait>::ParsePart(const _Part& part, int& value) {
  int v = 0;
  // Nine digits are the most that surely fit in an int, so Digits cannot overflow.
  if (part.length < 0 || part.length > 9 || !Digits(part.position, part.length, v)) return false;
  if (v < part.minimum || v > part.maximum) return false;
  value = v;
  return true;
}

template <class C, class Trait>
bool CParseTime<C, Trait>::ParseFarctionPart() {
  const _Part& part = m_parts[kFraction];
  m_fraction = 0;
  const int32_t at = part.position;
  // The fraction is optional: without a separator at this place nothing is consumed and the zone
  // stays where the pattern put it.
  if (at < 0 || at >= m_dataLength) return true;
  const C sep = m_data[at];
  if (sep != static_cast<C>('.') && sep != static_cast<C>(',')) return true;
  int32_t taken = 1;
  int64_t v = 0;
  while (taken <= 10 && at + taken < m_dataLength && Trait::IsDigit(m_data[at + taken])) {
    v = v * 10 + Trait::DigitValue(m_data[at + taken]);
    ++taken;
  }
  if (v > part.maximum) return false;
  m_fraction = static_cast<int>(v);
  // Moves the zone behind the separator and digits. In "20240102030405.123Z" taken is 4, so the
  // zone goes from 14 to 18. ParseTimeZone therefore has to run after this.
  if (m_parts[kZone].present) m_parts[kZone].position += taken;
  return true;
}

template <class C, class Trait>
bool CParseTime<C, Trait>::ParseTimeZone() {
  const int32_t at = m_parts[kZone].position;
  if (at < 0 || at >= m_dataLength) return false;
  const C c = m_data[at];
  if (c == static_cast<C>('Z')) return true;
  if (c != static_cast<C>('+') && c != static_cast<C>('-')) return false;
  int hours = 0;
  if (!Digits(at + 1, 2, hours) || hours > 24) return false;
  int minutes = 0;
  // The minutes may be missing, as in "+02", but if two digits are there they must be 00.
  if (Digits(at + 3, 2, minutes) && minutes != 0) return false;
  // Local time ahead of UTC needs the offset subtracted, so + is stored as -1.
  m_zone.sign = c == static_cast<C>('+') ? -1 : 1;
  m_zone.hours = hours;
  m_zone.minutes = 0;
  return true;
}

template <class C, class Trait>
bool CParseTime<C, Trait>::ParseData() {
  int v = 0;
  if (m_parts[kYear].present) {
    if (!ParseYearPart(v)) return false;
    m_tm.tm_year = v - 1900;
  }
  // tm_mon counts from 0, hence the -1 for the month. Parts that the pattern leaves out keep the
  // zero set by Parse.
  struct {
    int part;
    int* field;
    int adjust;
  } fields[] = {{kMonth, &m_tm.tm_mon, -1}, {kDay, &m_tm.tm_mday, 0}, {kHour, &m_tm.tm_hour, 0},
                {kMinute, &m_tm.tm_min, 0}, {kSecond, &m_tm.tm_sec, 0}};
  for (const auto& f : fields) {
    if (!m_parts[f.part].present) continue;
    if (!ParsePart(m_parts[f.part], v)) return false;
    *f.field = v + f.adjust;
  }
  if (m_parts[kFraction].present && !ParseFarctionPart()) return false;
  if (m_parts[kZone].present && !ParseTimeZone()) return false;
  return true;
}

// The member bodies are in this source file, so this instantiation is what lets other translation
// units link against the char parser.
template class CParseTime<char, ASN1TimeTrait<char> >;

namespace {

bool ParseTimeValue(const ASN1& node, const char* pattern, int64_t& seconds) {
  const ByteArray& v = node.Value();
  // Staying below INT32_MAX keeps n + 1 within the parser's 32-bit length.
  if (v.IsEmpty() || !v.HasData() || v.Length() >= INT32_MAX) return false;
  // Characters after the zone are not examined, so a long value is read as
  // far as the pattern goes rather than refused for its length.
  const int32_t n = static_cast<int32_t>(v.Length());
  scoped_malloc_ptr<char> text(static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1)));
  if (!text) return false;
  std::memcpy(text.get(), v.GetData(), static_cast<size_t>(n));
  text.get()[n] = 0;
  CParseTime<char, ASN1TimeTrait<char> > parser;
  // The terminator is counted as data. It is neither a digit nor a zone mark, so a value that
  // stops early fails on it.
  if (!parser.Parse(text.get(), n + 1, pattern, static_cast<int32_t>(std::strlen(pattern)))) return false;
  seconds = parser.Result();
  return true;
}

}  // namespace

bool ASN1Convert::ToDateTime(const ASN1& node, int64_t& seconds) {
  const char* pattern = nullptr;
  // The length selects the layout. 11 has no seconds, 13 has them, 15 has a four-digit year, and
  // 17 is the two-digit form with an offset such as +0200 in place of Z.
  switch (node.Value().Length()) {
    case 11: pattern = "yyMMddHHmmZ"; break;
    case 13: pattern = "yyMMddHHmmssZ"; break;
    case 15: pattern = "yyyyMMddHHmmssZ"; break;
    case 17: pattern = "yyMMddHHmmssZ"; break;
    default: return false;
  }
  return ParseTimeValue(node, pattern, seconds);
}

// The pattern does not depend on the length, since a fraction or an offset makes it vary:
// "20240102030405.5Z" has 17 characters.
bool ASN1Convert::GeneralizedTimeToQirTimeT(const ASN1& node, int64_t& seconds) {
  return ParseTimeValue(node, "yyyyMMddHHmmssZ", seconds);
}
