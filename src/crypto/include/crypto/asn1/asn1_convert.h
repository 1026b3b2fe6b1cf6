// Conversions of ASN.1 content to program values and back: object
// identifiers, INTEGER, UTCTime and GeneralizedTime, decimal numbers with
// error codes, and the digest kind that a signature or digest OID names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/asn1/asn1.h"
#include "crypto/byte_array.h"
#include "crypto/byte_storage.h"
#include "crypto/digest/hash_algorithm.h"
#include "crypto/scoped_malloc_ptr.h"
#include "platform/os/qir_time.h"

// An object identifier in dotted-decimal text, owned.
class Oid {
 public:
  Oid() : m_text(nullptr), m_capacity(0) {}
  Oid(const Oid& other);
  Oid& operator=(const Oid& other);
  ~Oid() { FreeData(); }

  bool CopyFrom(const Oid& other);
  bool Set(const char* text);
  bool Equal(const char* text) const;
  bool IsEmpty() const { return m_capacity == 0; }
  const char* GetData() const { return m_text; }
  char* GetData() { return m_text; }
  // The capacity of the text allocation, not the text length.
  size_t GetLength() const { return m_capacity; }
  bool SetLength(size_t n);
  bool AllocData(size_t n);
  void FreeData();

 private:
  char* m_text;
  size_t m_capacity;
};

class ASN1Convert {
 public:
  // INTEGER content, big-endian, the last four octets kept, no sign extension.
  static bool ToInt32(const ASN1& node, int32_t& value);
  // OBJECT IDENTIFIER content to dotted text. With a buffer, length is its
  // capacity in characters; without (null), length receives the text length.
  static bool ToOid(const ASN1& node, char* buffer, size_t& length);
  static bool ToOid(const ASN1& node, wchar_t* buffer, size_t& length);
  static bool ToOid(const ASN1& node, scoped_malloc_ptr<wchar_t>& out);
  static bool ToOid(const ASN1& node, Oid& out);
  // UTCTime content (and GeneralizedTime of 15 octets) to seconds since 1970.
  static bool ToDateTime(const ASN1& node, int64_t& seconds);
  static bool GeneralizedTimeToQirTimeT(const ASN1& node, int64_t& seconds);
  // As GeneralizedTimeToQirTimeT, also for a year after the parser's last
  // (3000, up to 9999) with every field checked the same way: a month, a
  // day of that month, an hour, a minute and a second out of range fail.
  static bool GeneralizedTimeAnyYear(const ASN1& node, int64_t& seconds);
  // The whole DER element of a dotted OID text.
  static bool EncodeOID(const char* text, ByteArray& out);
  // Base-128 octets of one arc.
  static bool EncodeLongNumber(int64_t value, ByteArrayStorage& out);
};

// Number parsing with error codes: 0 success, 22 invalid argument, 34 out of range.
class Convert {
 public:
  enum { kOk = 0, kInvalid = 22, kRange = 34 };
  static int strtoxl_ec(const char* text, const char** end, int base, int flags, uint32_t* value);
  static int strtoxq_ec(const char* text, const char** end, int base, int flags, uint64_t* value);
  static int _atoi_ec(const char* text, int32_t* value);
  static int _atoi64_ec(const char* text, int64_t* value);
  static bool ToInt64(const char* text, int64_t& value);
  static bool ToByte(const char* text, uint8_t& value);
};

// The digest kind that checks a signature or digest algorithm OID.
bool OidToHashType(const Oid& oid, HashAlgorithm::HashAlgorithmType& type);

template <class C>
struct ASN1TimeTrait {
  static bool IsDigit(C c) { return c >= C('0') && c <= C('9'); }
  static int DigitValue(C c) { return static_cast<int>(c - C('0')); }
};

// One parse of a time text against a pattern of runs of "y", "M", "d", "H",
// "m", "s" and "Z" (an optional fraction follows the seconds).
template <class C, class Trait>
class CParseTime {
 public:
  CParseTime();
  bool Parse(const C* data, int32_t dataLength, const C* pattern, int32_t patternLength);
  int64_t Result() const { return m_result; }

 private:
  struct _Part {
    bool present;
    int32_t position;
    int32_t length;
    int32_t minimum;
    int32_t maximum;
  };
  struct _TimeZoneOffset {
    int32_t sign;
    int32_t hours;
    int32_t minutes;
  };
  enum { kYear, kMonth, kDay, kHour, kMinute, kSecond, kFraction, kZone, kParts };

  bool ParseFmt();
  bool ParseData();
  bool ParseYearPart(int& year);
  bool ParsePart(const _Part& part, int& value);
  bool ParseFarctionPart();
  bool ParseTimeZone();
  bool Digits(int32_t position, int32_t count, int& value) const;

  const C* m_pattern;
  int32_t m_patternLength;
  const C* m_data;
  int32_t m_dataLength;
  _Part m_parts[kParts];
  _qir_tm_t_ m_tm;
  int m_fraction;
  _TimeZoneOffset m_zone;
  int64_t m_result;
  static const int m_commonDays[12];
  static const int m_leapDays[12];
};

extern template class CParseTime<char, ASN1TimeTrait<char> >;
