// Times: the pattern-driven time parser and UTCTime and GeneralizedTime values to seconds.
#include "crypto/asn1/asn1_convert.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// --- times -------------------------------------------------------------------

template <class C, class Trait>
const int CParseTime<C, Trait>::m_commonDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Both day tables are indexed by the zero-based month kept in m_tm, so February is entry 1, the
// one place where they differ.
template <class C, class Trait>
const int CParseTime<C, Trait>::m_leapDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

template <class C, class Trait>
CParseTime<C, Trait>::CParseTime()
    : m_pattern(nullptr),
      m_patternLength(0),
      m_data(nullptr),
      m_dataLength(0),
      m_tm(),
      m_fraction(0),
      m_zone(),
      m_result(-1) {
  // Each row holds the lowest and highest value of the part with that index, so the rows must stay
  // in the order of the part constants. Parse resets the other fields of a part but leaves its
  // range alone.
  static const int32_t ranges[kParts][2] = {{1970, 9999}, {1, 12}, {1, 31},  {0, 23},
                                            {0, 59},      {0, 59}, {0, 999}, {0, 0}};
  for (int i = 0; i < kParts; ++i) m_parts[i] = _Part{false, -2, -2, ranges[i][0], ranges[i][1]};
}

// Works in two passes: ParseFmt turns the pattern into a position and length for each part, then
// ParseData reads the text at those positions into m_tm. The calendar checks come last, since the
// day limit depends on both month and year. Success is told by the return value alone: a time one
// second before 1970, reached through a zone offset, also gives -1.
template <class C, class Trait>
bool CParseTime<C, Trait>::Parse(const C* data, int32_t dataLength, const C* pattern, int32_t patternLength) {
  if (!data || !pattern || dataLength < 0 || patternLength < 0) return false;
  // Clearing the parts and the earlier result lets one parser object read several texts in turn.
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
  // The year part admits values up to 9999, but years after 3000 stop here; GeneralizedTimeAnyYear
  // builds on this limit.
  if (year > 3000) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (m_tm.tm_mon < 0 || m_tm.tm_mon > 11) return false;
  if (m_tm.tm_mday > (leap ? m_leapDays : m_commonDays)[m_tm.tm_mon]) return false;

  int64_t t = 0;
  qir_timegm(&m_tm, &t);
  // ParseTimeZone has already turned the sign round: for +0100 it is -1, so 3600 seconds come off
  // the local time to reach UTC.
  if (m_zone.sign != 0) t += static_cast<int64_t>(m_zone.sign) * (m_zone.hours * 3600 + m_zone.minutes * 60);
  m_result = t;
  return true;
}

// Splits the pattern into runs of one letter. For yyyyMMddHHmmssZ the year gets position 0 and
// length 4, the month position 4 and length 2, and the zone position 14. An unknown letter or a
// second run of the same letter fails.
template <class C, class Trait>
bool CParseTime<C, Trait>::ParseFmt() {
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
    if (part.present) return false;
    int32_t run = 1;
    while (i + run < m_patternLength && m_pattern[i + run] == c) ++run;
    part.present = true;
    part.position = i;
    // The run that ends the pattern gets length -1. ParseYearPart and ParsePart refuse that
    // length, so a usable pattern ends with the zone, whose length is not read.
    part.length = i + run == m_patternLength ? -1 : run;
    i += run;
    if (c == static_cast<C>('s')) {
      // The seconds bring a fraction part along that has no letter of its own. It shares its
      // position with a zone that follows at once, and ParseFarctionPart finds out which of the
      // two the text has there.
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

// Leaves value untouched on failure, which ParseTimeZone relies on. Comparing count with the
// remaining length avoids a sum that could overflow, and callers ask for at most 9 digits, so the
// int result cannot overflow either.
template <class C, class Trait>
bool CParseTime<C, Trait>::Digits(int32_t position, int32_t count, int& value) const {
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
  // The century is added before the range check: 24 becomes 2024 and 99 becomes 1999, while 60
  // becomes 1960 and is refused as earlier than 1970.
  if (part.length == 2) v += v < 51 ? 2000 : 1900;
  if (v < part.minimum || v > part.maximum) return false;
  year = v;
  return true;
}

template <class C, class Trait>
bool CParseTime<C, Trait>::ParsePart(const _Part& part, int& value) {
  int v = 0;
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
  // A missing fraction is no error: the text may end here or go on with the zone.
  if (at < 0 || at >= m_dataLength) return true;
  const C sep = m_data[at];
  if (sep != static_cast<C>('.') && sep != static_cast<C>(',')) return true;
  int32_t taken = 1;
  int64_t v = 0;
  // Ten digits at most are taken, which fit the 64-bit value; the range check then refuses results
  // above 999, so .1234 fails.
  while (taken <= 10 && at + taken < m_dataLength && Trait::IsDigit(m_data[at + taken])) {
    v = v * 10 + Trait::DigitValue(m_data[at + taken]);
    ++taken;
  }
  if (v > part.maximum) return false;
  m_fraction = static_cast<int>(v);
  // The pattern cannot tell the width of a fraction, so the zone moves by the characters consumed:
  // in 20240102030405.123Z it goes from 14 to 18.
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
  // A failed read leaves minutes at 0, so an offset of hours alone passes; two digits other than
  // 00 refuse the text.
  if (Digits(at + 3, 2, minutes) && minutes != 0) return false;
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
  // The adjustment makes the month zero-based, so 12 is stored as 11. Parts absent from the
  // pattern keep the zero set by Parse.
  struct {
    int part;
    int* field;
    int adjust;
  } fields[] = {{kMonth, &m_tm.tm_mon, -1},
                {kDay, &m_tm.tm_mday, 0},
                {kHour, &m_tm.tm_hour, 0},
                {kMinute, &m_tm.tm_min, 0},
                {kSecond, &m_tm.tm_sec, 0}};
  for (const auto& f : fields) {
    if (!m_parts[f.part].present) continue;
    if (!ParsePart(m_parts[f.part], v)) return false;
    *f.field = v + f.adjust;
  }
  if (m_parts[kFraction].present && !ParseFarctionPart()) return false;
  if (m_parts[kZone].present && !ParseTimeZone()) return false;
  return true;
}

// The members are defined in this source file, so other sources can link only to the instantiation
// named here.
template class CParseTime<char, ASN1TimeTrait<char> >;

namespace {

// The time parser's last year; the Gregorian calendar repeats after 400
// years of 146,097 days.
const int kLastParsedYear = 3000;
// 400 * 365 days plus 97 leap days give the 146,097, or 12,622,780,800 seconds.
const int64_t kCycleSeconds = int64_t{146097} * 86400;

// Parses the value's text; with cycles, its first four characters (a year
// past the parser's last one) are read that many 400-year cycles earlier.
bool ParseTimeValue(const ASN1& node, const char* pattern, int64_t& seconds, int cycles = 0) {
  const ByteArray& v = node.Value();
  // The upper limit keeps the length plus the closing zero within the parser's 32-bit count.
  if (v.IsEmpty() || !v.HasData() || v.Length() >= INT32_MAX) return false;
  // Characters after the zone are not examined, so a long value is read as
  // far as the pattern goes rather than refused for its length.
  const int32_t n = static_cast<int32_t>(v.Length());
  scoped_malloc_ptr<char> text(static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1)));
  if (!text) return false;
  std::memcpy(text.get(), v.GetData(), static_cast<size_t>(n));
  text.get()[n] = 0;
  if (cycles > 0) {
    if (n < 4) return false;
    int year = 0;
    // The digits are not checked here; GeneralizedTimeAnyYear has done so before it passes a
    // nonzero number of cycles.
    for (int i = 0; i < 4; ++i) year = year * 10 + (text.get()[i] - '0');
    year -= 400 * cycles;
    for (int i = 3; i >= 0; --i, year /= 10) text.get()[i] = static_cast<char>('0' + year % 10);
  }
  CParseTime<char, ASN1TimeTrait<char> > parser;
  if (!parser.Parse(text.get(), n + 1, pattern, static_cast<int32_t>(std::strlen(pattern)))) return false;
  seconds = parser.Result() + cycles * kCycleSeconds;
  return true;
}

}  // namespace

bool ASN1Convert::ToDateTime(const ASN1& node, int64_t& seconds) {
  const char* pattern = nullptr;
  switch (node.Value().Length()) {
    case 11: pattern = "yyMMddHHmmZ"; break;
    case 13: pattern = "yyMMddHHmmssZ"; break;
    case 15: pattern = "yyyyMMddHHmmssZ"; break;
    // Twelve digits and a five-character offset such as +0100 make 17.
    case 17: pattern = "yyMMddHHmmssZ"; break;
    default: return false;
  }
  return ParseTimeValue(node, pattern, seconds);
}

bool ASN1Convert::GeneralizedTimeToQirTimeT(const ASN1& node, int64_t& seconds) {
  return ParseTimeValue(node, "yyyyMMddHHmmssZ", seconds);
}

bool ASN1Convert::GeneralizedTimeAnyYear(const ASN1& node, int64_t& seconds) {
  if (GeneralizedTimeToQirTimeT(node, seconds)) return true;
  // Past the parser's last year the same parser reads the text whole cycles
  // earlier, so that every field is checked as for any other year.
  const ByteArray& v = node.Value();
  if (v.Length() < 4 || !v.HasData()) return false;
  const unsigned char* p = v.GetData();
  int year = 0;
  for (int i = 0; i < 4; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    year = year * 10 + (p[i] - '0');
  }
  // A year the parser can handle failed for another reason, and shifting it would not help.
  if (year <= kLastParsedYear) return false;
  // Rounds up to the fewest cycles that bring the year to 3000 or below: 3001 takes one and is
  // read as 2601, while 9999 takes (6999 + 399) / 400 = 18 and is read as 2799.
  const int cycles = (year - kLastParsedYear + 399) / 400;
  return ParseTimeValue(node, "yyyyMMddHHmmssZ", seconds, cycles);
}
