// The values the update filters compare: the tagged number and its
// conversions, the four-part version and the operator tokens.
#include "repository/filter_values.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include "c_locale.h"
#include "platform/text/tutils.h"

namespace Repository {

// ---------------------------------------------------------------- Number

void Number::Set(bool v) {
  // The full 64-bit member is zeroed before the narrower one is written, so nothing of an earlier,
  // wider value is left behind. The int and float overloads do the same.
  m_type = Bool;
  m_value.u = 0;
  m_value.b = v;
}
void Number::Set(int v) {
  m_type = Int;
  m_value.u = 0;
  m_value.i = v;
}
void Number::Set(unsigned long long v) {
  m_type = Uint64;
  m_value.u = v;
}
void Number::Set(float v) {
  m_type = Float;
  m_value.u = 0;
  m_value.f = v;
}

// The order of attempts decides the type: boolean words first, then an unsigned integer, then a
// float. So "yes" becomes Bool, "1" becomes Uint64 and not Bool, and "1.5" becomes Float. Null or
// text that fits none of these stays Undefined.
void Number::Set(const char* text) {
  m_type = Undefined;
  m_value.u = 0;
  if (text == nullptr) return;
  static const char* const kTrue[] = {"true", "on", "yes"};
  static const char* const kFalse[] = {"false", "off", "no"};
  for (const char* t : kTrue) {
    if (_stricmp_ascii(text, t) == 0) {
      Set(true);
      return;
    }
  }
  for (const char* t : kFalse) {
    if (_stricmp_ascii(text, t) == 0) {
      Set(false);
      return;
    }
  }
  const char* stop = text + std::strlen(text);
  char* end = nullptr;
  unsigned long long u = detail::StrToU64C(text, &end);
  // A conversion counts only if it used up the whole text; "12abc" stops early in both attempts
  // and leaves the number Undefined.
  if (end == stop) {
    Set(u);
    return;
  }
  float f = detail::StrToFloatC(text, &end);
  if (end == stop) {
    Set(f);
    return;
  }
}

void Number::ToString(std::string& out) const {
  switch (m_type) {
    case Bool: out = m_value.b ? "1" : "0"; return;
    case Int: out = std::to_string(m_value.i); return;
    case Uint64: out = std::to_string(m_value.u); return;
    case Float: {
      std::ostringstream os;
      // The classic locale keeps the decimal point a dot whatever the global locale is. The
      // stream's default precision gives six significant digits, so 1234567 is written as
      // 1.23457e+06.
      os.imbue(std::locale::classic());
      os << m_value.f;
      out = os.str();
      return;
    }
    default: out.clear(); return;
  }
}

namespace {

// Truncation toward zero that stays defined for values outside the target
// range: they saturate, NaN gives 0.
template <typename T>
T TruncSaturate(double v) {
  // NaN has to be caught first: it fails both range tests below, and converting it to an integer
  // would be undefined.
  if (std::isnan(v)) return 0;
  double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
  // The test is >= and not > because the maximum of a 64-bit type is not exact as a double. It
  // rounds up to 2^63 or 2^64, which is already out of range for the cast.
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

int Diff32(int32_t a, int32_t b) {
  // Subtracting as unsigned makes an overflow wrap instead of being undefined. The result is 0
  // exactly when both values are equal; 5 and 7 give -2.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Returns only a sign, because a 64-bit difference cut down to int could become 0 for unequal
// values, for example when they are 2^32 apart.
int Order(unsigned long long a, unsigned long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The float difference a - b truncated toward zero. A NaN difference never
// compares equal.
int FloatDiff(float a, float b) {
  // Values less than 1 apart compare as equal, for example 2.5 and 2.0. Two infinities of the same
  // sign give a NaN difference and so -1.
  float d = a - b;
  if (std::isnan(d)) return -1;
  return TruncSaturate<int>(d);
}

}  // namespace

bool Number::toBool() const {
  switch (m_type) {
    case Bool: return m_value.b;
    case Int: return m_value.i != 0;
    case Uint64: return m_value.u != 0;
    case Float: return m_value.f != 0.0f;
    default: return false;
  }
}

int Number::toInt() const {
  switch (m_type) {
    case Bool: return m_value.b ? 1 : 0;
    case Int: return m_value.i;
    // Keeps the low 32 bits and reads them as signed, so 4294967295 becomes -1.
    case Uint64: return static_cast<int32_t>(static_cast<uint32_t>(m_value.u));
    case Float: return TruncSaturate<int>(m_value.f);
    default: return 0;
  }
}

unsigned long long Number::toUint64() const {
  switch (m_type) {
    case Bool: return m_value.b ? 1 : 0;
    case Int: return static_cast<unsigned long long>(static_cast<long long>(m_value.i));
    case Uint64: return m_value.u;
    case Float:
      // Negative values keep the two's-complement image of their truncation.
      if (m_value.f < 0) return static_cast<unsigned long long>(TruncSaturate<long long>(m_value.f));
      return TruncSaturate<unsigned long long>(m_value.f);
    default: return 0;
  }
}

float Number::toFloat() const {
  switch (m_type) {
    case Bool: return m_value.b ? 1.0f : 0.0f;
    case Int: return static_cast<float>(m_value.i);
    // A float holds 24 significant bits, so larger integers are rounded: 16777217 becomes
    // 16777216.
    case Uint64: return static_cast<float>(m_value.u);
    case Float: return m_value.f;
    default: return 0.0f;
  }
}

int Number::Compare(const Number& other) const {
  // Numbers of different types are ordered by their type tag and their values are not looked at,
  // so an Int 5 and a Uint64 5 are not equal.
  if (m_type != other.m_type) return static_cast<int>(m_type) - static_cast<int>(other.m_type);
  switch (m_type) {
    case Bool: return (m_value.b ? 1 : 0) - (other.m_value.b ? 1 : 0);
    case Int: return Diff32(m_value.i, other.m_value.i);
    case Uint64: return Order(m_value.u, other.m_value.u);
    case Float: return FloatDiff(m_value.f, other.m_value.f);
    default: return -1;  // two undefined numbers are never equal
  }
}

// The overloads that take a plain value convert this number to the argument's type first, instead
// of comparing tags. An Undefined number therefore counts as false or 0 here, and 2 compares equal
// to true.
int Number::Compare(bool v) const { return (toBool() ? 1 : 0) - (v ? 1 : 0); }
int Number::Compare(int v) const { return Diff32(toInt(), v); }
int Number::Compare(unsigned long long v) const { return Order(toUint64(), v); }
int Number::Compare(float v) const { return FloatDiff(toFloat(), v); }

// ---------------------------------------------------------------- Version

Version::Version(const Version& other, unsigned long fields) {
  // A count above 4 leaves all four fields zero.
  if (fields <= 4) Set(other, fields);
}

void Version::Set(unsigned major, unsigned minor, unsigned build, unsigned lang) {
  m_f[0] = major;
  m_f[1] = minor;
  m_f[2] = build;
  m_f[3] = lang;
}

void Version::Set(const Version& other, unsigned long fields) {
  if (fields > 4) return;
  for (unsigned long i = 0; i < 4; ++i) m_f[i] = i < fields ? other.m_f[i] : 0;
}

namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One "%d" conversion as the C library's scanner does it: white space, an
// optional sign, decimal digits read as a long (saturating), stored as the
// low 32 bits. Returns false on a matching failure; *eof tells whether the
// input ended before anything but white space was seen.
bool ScanInt(const char*& p, uint32_t* out, bool* eof) {
  while (IsCSpace(*p)) ++p;
  *eof = (*p == '\0');
  // Digits are scanned with a second pointer, so on failure the caller's pointer has moved past
  // the white space only.
  const char* q = p;
  bool neg = false;
  if (*q == '+' || *q == '-') {
    neg = (*q == '-');
    ++q;
  }
  if (*q < '0' || *q > '9') return false;
  // One more than LONG_MAX is the magnitude of LONG_MIN, the largest that a negative number can
  // have.
  const unsigned long long lim = static_cast<unsigned long long>(LONG_MAX) + 1;
  unsigned long long mag = 0;
  bool over = false;
  for (; *q >= '0' && *q <= '9'; ++q) {
    // After an overflow the remaining digits are still consumed, so that the caller continues
    // behind the whole number.
    if (over) continue;
    if (mag > lim / 10) {
      over = true;
      continue;
    }
    mag = mag * 10 + static_cast<unsigned>(*q - '0');
    if (mag > lim) over = true;
  }
  long v;
  if (neg) {
    // The magnitude of LONG_MIN does not fit in a long, so it is returned directly instead of
    // being negated.
    v = (over || mag >= lim) ? LONG_MIN : -static_cast<long>(mag);
  } else {
    v = (over || mag >= lim) ? LONG_MAX : static_cast<long>(mag);
  }
  *out = static_cast<uint32_t>(static_cast<unsigned long>(v));
  p = q;
  return true;
}

}  // namespace

bool Version::Decode(const char* text, unsigned long fields) {
  Clear();
  int count = 0;
  if (text != nullptr) {
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) {
        if (*p != '.') break;
        ++p;
      }
      bool eof = false;
      if (!ScanInt(p, &m_f[i], &eof)) {
        if (i == 0 && eof) count = -1;  // input ended before the first field
        break;
      }
      ++count;
    }
  } else {
    count = -1;
  }
  // The comparison is signed because the count can be -1; as unsigned it would exceed every
  // request. With a request of 0, null or blank text still fails.
  return static_cast<long>(count) >= static_cast<long>(fields);
}

void Version::Encode(std::string& out, unsigned long fields) const {
  out.clear();
  unsigned long n;
  if (fields >= 1) {
    n = fields < 4 ? fields : 4;
  } else {
    n = 1;
    for (unsigned long i = 1; i < 4; ++i) {
      if (m_f[i] != 0) n = i + 1;
    }
  }
  for (unsigned long i = 0; i < n; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(m_f[i]);
  }
}

void Version::Zero(unsigned long n) {
  if (n < 1 || n > 4) return;
  for (unsigned long i = 4 - n; i < 4; ++i) m_f[i] = 0;
}

void Version::RoundUp(unsigned long n) {
  if (n < 1 || n > 4) return;
  m_f[n - 1] += 1;
  for (unsigned long i = n; i < 4; ++i) m_f[i] = 0;
}

void Version::RoundDown(unsigned long n) {
  if (n < 1 || n > 4) return;
  m_f[n - 1] -= 1;
  for (unsigned long i = n; i < 4; ++i) m_f[i] = 0;
}

int Version::Compare(const Version& other, unsigned long fields) const {
  // Only counts from 1 to 3 shorten the comparison; 0 and anything above 3 compare all four
  // fields.
  unsigned long n = (fields >= 1 && fields <= 3) ? fields : 4;
  for (unsigned long i = 0; i < n; ++i) {
    // The first differing field decides, by number and not as text, so 1.9 sorts before 1.10.
    if (m_f[i] != other.m_f[i]) return static_cast<int32_t>(m_f[i] - other.m_f[i]);
  }
  return 0;
}

// ---------------------------------------------------------------- operator

void ExpressionOperator::setOperator(const char* text) {
  // The position in this table plus one is the Operator value, so the order must match the
  // enumeration and the group table in GetGroup. Text that is null or not listed leaves None.
  static const char* const kTexts[] = {"==", "!=", "<", "<=", ">", ">=", "%%", "!%", "*s", "s*", "re"};
  m_op = None;
  if (text == nullptr) return;
  for (int i = 0; i < 11; ++i) {
    if (std::strcmp(text, kTexts[i]) == 0) {
      m_op = static_cast<Operator>(i + 1);
      return;
    }
  }
}

int ExpressionOperator::GetGroup() const {
  static const int32_t kGroups[11] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3};
  // The range test guards the table access, since None would otherwise index before the start. As
  // an example, ">=" has the value 6 and so reads entry 5, group 1.
  if (m_op < 1 || m_op > 11) return NoGroup;
  return kGroups[m_op - 1];
}

}  // namespace Repository
